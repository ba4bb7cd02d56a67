// The workers' script: every worker does every kind of job, so that the page
// carries the programs' script once; the page gives each worker its own.
import {drawSong} from "./drawer.js";
import {findFault} from "./fault.js";
import {listSong, saveListing} from "./listing.js";
import {makeMidi} from "./midi-file.js";
import {serve} from "./serve.js";
import {summarizeSong} from "./summary.js";

serve({list: listSong, save: saveListing, midi: makeMidi, draw: drawSong, fault: findFault,
       summary: summarizeSong});
