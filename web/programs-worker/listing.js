// The listing jobs: a song read as qmarch lists it, for the start of its
// listing, to show, its size, its last line and its status, the rest only
// measured; and, asked to save a listing, qmarch run for the whole of it, as
// a Blob, or, for one larger than the page holds, written to disk as it is
// made: into a file of the page's own, or handed to the page a part at a
// time, the next made while the page writes one, and no further ahead.
import {gather} from "./gather.js";
import {storedFile} from "./to-disk.js";
import {callEntry, keptSlice, runForText, runProgram} from "./run.js";

/** @param {import("qmarch-program").Program} program @param {string} name */
const listing = (program, name) => program.callMain([name]);

// The progress of a listing is the song read so far, in bytes.
/** @type {import("./serve.js").Work<"list">} */
export async function listSong(job, song, onProgress) {
  const read = (/** @type {number} */ at, /** @type {Uint8Array} */ bytes) => {
    onProgress(at + bytes.length);
    return bytes;
  };
  /** @type {import("./run.js").Source} */
  const reading = {size: song.size, read(at, length) {
    const bytes = song.read(at, length);
    return bytes instanceof Promise ? bytes.then((got) => read(at, got)) : read(at, bytes);
  }};
  const text = await runForText({thisProgram: "song-listing", module: job.module, song: reading, name: job.name,
                                 entry: "SongListing"});
  const end = text.lastIndexOf("\0"), lineEnd = text.indexOf("\n", end);
  const [status, sizeBytes, midiMostBytes] = text.slice(end + 1, lineEnd).split(" ").map(Number);
  if (end < 0 || lineEnd < 0 || Number.isNaN(midiMostBytes)) throw new Error(`SongListing said ${JSON.stringify(text)}`);
  return {value: {status, sizeBytes, midiMostBytes, stderr: "", preview: text.slice(0, end),
                  tail: text.slice(lineEnd + 1)}};
}

// A part of a listing handed over: enough that the page writes few, small
// enough that two of them in memory are nothing.
const PART_BYTES = 16 << 20;

/**
 * The listing made a part at a time, each part going on where the one before
 * stopped, and handed over, in one of two blocks of memory in turn, each given
 * back once the page has written it; once the page has written the last, an
 * empty Blob, as for any listing written to disk.
 * @param {Task<"save"> & {module: WebAssembly.Module}} job @param {import("./run.js").Source} wholeSong
 * @param {(bytes: Uint8Array) => Promise<ArrayBuffer>} onPart
 */
async function listInParts(job, wholeSong, onPart) {
  const song = keptSlice(wholeSong);
  // A part's lines, at most a line past PART_BYTES, then its error line and where the next goes on.
  const blocks = [new ArrayBuffer(PART_BYTES + 1024), new ArrayBuffer(PART_BYTES + 1024)];
  /** @type {Promise<ArrayBuffer> | null} */
  let writing = null;
  for (let fromBytes = 0, statusbyte = 0; ;) {
    const part = new Uint8Array(/** @type {ArrayBuffer} */ (blocks.pop()));
    let filledBytes = 0;
    await runProgram({thisProgram: "song-listing-part", module: job.module, song, name: job.name,
                      write(chunk) {
                        part.set(chunk, filledBytes);
                        filledBytes += chunk.length;
                      },
                      start: (program, name) => callEntry(program, "SongListingPart",
                                                          ["string", "number", "number", "number"],
                                                          [name, fromBytes, statusbyte, PART_BYTES])});
    const end = part.lastIndexOf(0, filledBytes - 1);
    const [how, ...more] = new TextDecoder().decode(part.subarray(end + 1, filledBytes)).trim().split(" ");
    if (writing) blocks.push(await writing);
    writing = onPart(part.subarray(0, end));
    if (how !== "more") break;
    [fromBytes, statusbyte] = more.map(Number);
  }
  await writing;
  return new Blob([]);
}

/** @type {import("./serve.js").Work<"save">} */
export async function saveListing(job, song, _, onPart) {
  if (job.inParts) return {value: await listInParts(job, song, onPart)};
  const run = {thisProgram: "qmarch", module: job.module, song: await song.forMain(), name: job.name, start: listing};
  if (job.storedAs) {
    const stored = await storedFile(job.storedAs);
    let whole = false;
    try {
      await runProgram({...run, write: stored.write});
      whole = true;
    } finally {
      stored.end(whole);
    }
    return {value: new Blob([])};
  }
  const gathered = gather();
  await runProgram({...run, write: gathered.write});
  return {value: gathered.blob("text/plain")};
}
