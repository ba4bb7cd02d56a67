// The summary job: a song read once for its row in the table of songs. The
// page's WebAssembly runs SongSummary, which says how the song ended and
// counts its events, notes, channels, ticks and the events a MIDI file
// leaves out, as the decoder reads them, and the most its listing and its
// MIDI file can take.
import {runForText} from "./run.js";

/** @type {import("./serve.js").Work<"summary">} */
export async function summarizeSong(job, song) {
  const text = await runForText({thisProgram: "song-summary", module: job.module, song, name: job.name,
                                 entry: "SongSummary"});
  const [counts, lastLine = ""] = text.split("\n");
  const [ended, events, notes, channels, lengthTicks, leftOut, faultOffsetBytes, listingMostBytes, midiMostBytes] =
    counts.split(" ").map(Number);
  if (ended === undefined || Number.isNaN(midiMostBytes)) throw new Error(`SongSummary said ${JSON.stringify(text)}`);
  return {value: {ended: /** @type {0 | 1 | 2} */ (ended), events, notes, channels, lengthTicks, leftOut,
                  faultOffsetBytes, listingMostBytes, midiMostBytes, lastLine}};
}
