// The MIDI file job: a song's MIDI file as qmarch-midi writes it, at the rate,
// of the channels and the loops asked for, and what qmarch-midi said of it.
import {gather} from "./gather.js";
import {runProgram} from "./run.js";

/** @type {import("./serve.js").Work<"midi">} */
export async function makeMidi(job, song) {
  const gathered = gather(), {name} = job;
  const options = ["-r", String(job.ticksPerSecond), "-l", String(job.loops),
                   ...(job.channels ? ["-c", job.channels] : []), "-o", "-"];
  const {status, stderr} = await runProgram({thisProgram: "qmarch-midi", module: job.module, song, name,
                                             write: gathered.write,
                                             start: (program) => program.callMain([...options, "--", name])});
  const small = gathered.small();
  return small ? {value: {status, stderr, file: small}, transfer: [small.buffer]}
               : {value: {status, stderr, file: gathered.blob("audio/midi")}};
}
