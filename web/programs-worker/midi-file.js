// The MIDI file job: a song's MIDI file as qmarch-midi writes it, at the rate,
// of the channels and the loops asked for, and what qmarch-midi said of it.
// The module's SongMidi runs qmarch-midi on the song: a song of up to
// ONE_PASS_BYTES makes its file beside it, in the memory file system, in one
// pass, as qmarch-midi writes a file of its own; a longer one goes to
// standard output, which takes two passes but no more memory than a part of
// the file at a time. A file larger than the most the page asks for is not
// made: the run ends as it passes that. One that may be larger than the page
// holds is written to disk as it is made, on standard output: into a file of
// the page's own, or handed to the page a part at a time.
import {gather, handed} from "./gather.js";
import {storedFile} from "./to-disk.js";
import {TooLarge, callEntry, keptSlice, runProgram} from "./run.js";

// A pass over a song makes about its size of MIDI file: each event keeps its
// status byte, where the song may leave it out, and each FC becomes a marker.
const PASS_BYTES_PER_BYTE = 1.25;
// The file beside the song is held whole until handed over.
const ONE_PASS_BYTES = 64 << 20;

/** @type {import("./serve.js").Work<"midi">} */
export async function makeMidi(job, song, _, onPart) {
  if (job.storedAs || job.inParts) return {value: await midiOnDisk(job, song, onPart)};
  try {
    return await midiFile(job, song);
  } catch (e) {
    if (!(e instanceof TooLarge)) throw e;
    return {value: {status: 1, stderr: "", file: new Uint8Array(0), tooLarge: true}};
  }
}

/** @type {import("./serve.js").Work<"midi">} */
async function midiFile(job, song) {
  const gathered = gather(), onePass = song.size <= ONE_PASS_BYTES;
  /** @type {{bytes: Uint8Array | null}} the file made beside the song */
  const made = {bytes: null};
  const {status, stderr} = await runProgram({
    thisProgram: "song-midi", module: job.module, song, name: job.name, write: gathered.write,
    mostBytes: job.mostBytes, fileBytes: onePass ? Math.ceil(PASS_BYTES_PER_BYTE * song.size) : 0,
    async start(program, name) {
      const FS = program.FS, output = onePass ? `${name}.mid` : "-";
      const status = await callEntry(program, "SongMidi", ["string", "string", "number", "number", "number"],
                                     [name, output, job.ticksPerSecond, job.loops, job.channels]);
      const node = output === "-" ? null : FS.analyzePath(output).object;
      if (node) {
        // The file's bytes as the memory file system holds them, without a copy.
        made.bytes = node.contents.subarray(0, node.usedBytes);
        FS.unlink(output);
      }
      return status;
    },
  });
  const {file, transfer} = made.bytes ? handed(made.bytes, "audio/midi") : gathered.handed("audio/midi");
  return {value: {status, stderr, file}, transfer};
}

// A part of a MIDI file handed over: as a listing's. The run is paced by
// its reads of the song, each at most PACED_BYTES.
const PART_BYTES = 16 << 20, PACED_BYTES = 64 << 10;

/**
 * What a run writes, handed over a part at a time, each once the page has
 * written the one before: the run goes on while the page writes, and, past
 * two parts waiting, waits for them at its next read of the song, so that
 * memory holds a few parts however slow the disk.
 * @param {(bytes: Uint8Array) => Promise<ArrayBuffer>} onPart
 */
function inParts(onPart) {
  let part = new Uint8Array(PART_BYTES), filledBytes = 0, waitingParts = 0;
  /** @type {Promise<void>} the parts handed over in turn; failed once one fails */
  let handing = Promise.resolve();
  const hand = () => {
    const bytes = part.subarray(0, filledBytes);
    part = new Uint8Array(PART_BYTES);
    filledBytes = 0;
    waitingParts++;
    handing = handing.then(() => onPart(bytes)).then(() => { waitingParts--; });
    handing.catch(() => {});   // thrown where it is awaited
  };
  return {
    /** @param {Uint8Array} chunk */
    write(chunk) {
      for (let at = 0; at < chunk.length;) {
        const n = Math.min(chunk.length - at, PART_BYTES - filledBytes);
        part.set(chunk.subarray(at, at + n), filledBytes);
        filledBytes += n;
        at += n;
        if (filledBytes === PART_BYTES) hand();
      }
    },
    behind: () => (waitingParts > 2 ? handing : null),
    /** @param {boolean} whole */
    async end(whole) {
      if (whole && filledBytes > 0) hand();
      await handing;
    },
  };
}

/**
 * The MIDI file written to disk as it is made, on standard output, in two
 * passes; an empty file is its value, as for a listing written to disk.
 * @param {Parameters<import("./serve.js").Work<"midi">>[0]} job @param {import("./run.js").Source} song
 * @param {(bytes: Uint8Array) => Promise<ArrayBuffer>} onPart
 * @returns {Promise<Made>}
 */
async function midiOnDisk(job, song, onPart) {
  const parts = job.storedAs ? null : inParts(onPart);
  const disk = parts ?? await storedFile(/** @type {string} */ (job.storedAs));
  // The run reads the song in small slices of a slice kept, so that it comes
  // back to read often, even through the passes over a short song.
  const kept = keptSlice(song);
  const take = (/** @type {Uint8Array} */ bytes) => bytes.subarray(0, PACED_BYTES);
  /** @type {import("./run.js").Source} */
  const paced = {size: song.size, read(at, length) {
    const read = () => {
      const bytes = kept.read(at, length);
      return bytes instanceof Promise ? bytes.then(take) : take(bytes);
    };
    const waiting = parts?.behind();
    return waiting ? waiting.then(read) : read();
  }};
  let whole = false;
  try {
    const {status, stderr} = await runProgram({
      thisProgram: "song-midi", module: job.module, song: paced, name: job.name, write: disk.write,
      start: (program, name) => callEntry(program, "SongMidi", ["string", "string", "number", "number", "number"],
                                          [name, "-", job.ticksPerSecond, job.loops, job.channels]),
    });
    whole = true;
    return {status, stderr, file: new Uint8Array(0)};
  } finally {
    await disk.end(whole);
  }
}
