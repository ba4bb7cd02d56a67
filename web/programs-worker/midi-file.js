// The MIDI file job: a song's MIDI file as qmarch-midi writes it, at the rate,
// of the channels and the loops asked for, and what qmarch-midi said of it.
// The module's SongMidi runs qmarch-midi on the song: a song of up to
// ONE_PASS_BYTES makes its file beside it, in the memory file system, in one
// pass, as qmarch-midi writes a file of its own; a longer one goes to
// standard output, which takes two passes but no more memory than a part of
// the file at a time. A file larger than the most the page asks for is not
// made: the run ends as it passes that.
import {gather, handed} from "./gather.js";
import {TooLarge, callEntry, runProgram} from "./run.js";

// A pass over a song makes about its size of MIDI file: each event keeps its
// status byte, where the song may leave it out, and each FC becomes a marker.
const PASS_BYTES_PER_BYTE = 1.25;
// The file beside the song is held whole until handed over.
const ONE_PASS_BYTES = 64 << 20;

/** @type {import("./serve.js").Work<"midi">} */
export async function makeMidi(job, song) {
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
