// The workers' script: every worker does every kind of job, so that the page
// carries the programs' script once; the page gives each worker its own.
import {Draw} from "./drawer.js";
import {List, Midi, Save} from "./lister.js";
import {Serve} from "./serve.js";

Serve({list: List, save: Save, midi: Midi, draw: Draw});
