// The listing jobs: a song read as qmarch lists it, for the start of its
// listing, to show, its size, its last line and its status, the rest only
// measured; and, asked to save a listing, qmarch run for the whole of it, as
// a Blob, or, for one larger than the page holds, written to disk as it is
// made.
import {gather} from "./gather.js";
import {inParts, storedFile} from "./to-disk.js";
import {runForText, runProgram} from "./run.js";

/** @param {import("qmarch-program").Program} program @param {string} name */
const listing = (program, name) => program.callMain([name]);

// The progress of a listing is the song read so far, in bytes.
/** @type {import("./serve.js").Work<"list">} */
export async function listSong(job, song, onProgress) {
  const reading = {size: song.size, read: (/** @type {number} */ at, /** @type {number} */ length) => {
    const bytes = song.read(at, length);
    onProgress(at + bytes.length);
    return bytes;
  }};
  const text = await runForText({thisProgram: "song-listing", module: job.module, song: reading, name: job.name,
                                 entry: "SongListing"});
  const end = text.lastIndexOf("\0"), lineEnd = text.indexOf("\n", end);
  const [status, sizeBytes] = text.slice(end + 1, lineEnd).split(" ").map(Number);
  if (end < 0 || lineEnd < 0 || Number.isNaN(sizeBytes)) throw new Error(`SongListing said ${JSON.stringify(text)}`);
  return {value: {status, sizeBytes, stderr: "", preview: text.slice(0, end), tail: text.slice(lineEnd + 1)}};
}

/** @type {import("./serve.js").Work<"save">} */
export async function saveListing(job, song, _, onPart) {
  const run = {thisProgram: "qmarch", module: job.module, song, name: job.name, start: listing};
  if (job.storedAs) {
    const stored = await storedFile(job.storedAs);
    let whole = false;
    try {
      await runProgram({...run, write: stored.write});
      whole = true;
    } finally {
      stored.end(whole);
    }
    return {value: await stored.file()};
  }
  if (job.inParts) {
    const parts = inParts(onPart);
    await runProgram({...run, write: parts.write});
    parts.end();
    return {value: new Blob([])};
  }
  const gathered = gather();
  await runProgram({...run, write: gathered.write});
  return {value: gathered.blob("text/plain")};
}
