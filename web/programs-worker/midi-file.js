// The MIDI file job: a song's MIDI file as qmarch-midi writes it, at the rate,
// of the channels and the loops asked for, and what qmarch-midi said of it.
// The module's SongMidi runs qmarch-midi on the song, into standard output.
import {gather} from "./gather.js";
import {runProgram} from "./run.js";

/** @type {import("./serve.js").Work<"midi">} */
export async function makeMidi(job, song) {
  const gathered = gather();
  const {status, stderr} = await runProgram({
    thisProgram: "song-midi", module: job.module, song, name: job.name, write: gathered.write,
    start: (program, name) => program.ccall("SongMidi", "number", ["string", "number", "number", "number"],
                                            [name, job.ticksPerSecond, job.loops, job.channels]),
  });
  const small = gathered.small();
  return small ? {value: {status, stderr, file: small}, transfer: [small.buffer]}
               : {value: {status, stderr, file: gathered.blob("audio/midi")}};
}
