// The fault job: where a damaged song breaks, as the decoder read it. The
// page's WebAssembly runs SongFault on the song, which says the offset where
// the fault was met, the bytes around it and where each event among them
// starts; nothing here reads the song's bytes itself.
import {runForText} from "./run.js";

/**
 * SongFault's three lines: "fault OFFSET", "bytes FIRST XX XX…", "events
 * START…".
 * @param {string} text @returns {Fault | null}
 */
function readFault(text) {
  const lines = Object.fromEntries(text.trim().split("\n").map((line) => {
    const [key, ...words] = line.split(" ");
    return [key, words];
  }));
  if (!lines.fault || !lines.bytes || !lines.events) return null;
  const [first, ...bytes] = lines.bytes;
  return {offsetBytes: Number(lines.fault[0]), firstBytes: Number(first),
          bytes: bytes.map((hex) => parseInt(hex, 16)), eventStarts: lines.events.map(Number)};
}

/** @type {import("./serve.js").Work<"fault">} */
export async function findFault(job, song) {
  const text = await runForText({thisProgram: "song-fault", module: job.module, song, name: job.name,
                                 entry: "SongFault"});
  return {value: readFault(text)};
}
