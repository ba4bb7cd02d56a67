"use strict";
// The page's MIDI track writer and reader, in Node.js: events written are read
// back at their ticks, an event with a value of 128 or more is left out and
// counted while its time passes on, a gap longer than a delta time can say is
// bridged, and the file's header makes a tick last 1/rate of a second at every
// rate, odd and even.
// Usage: node tests/midi_test.js TEXTS_JS MIDI_JS
const assert = require("assert");
const fs = require("fs");
const vm = require("vm");

const [textsJs, midiJs] = process.argv.slice(2);
const context = vm.createContext({Blob, DataView, ArrayBuffer, Uint8Array, RangeError});
vm.runInContext(fs.readFileSync(textsJs, "utf8") + fs.readFileSync(midiJs, "utf8"), context);

// Each event written, as the line reader hands it over: tick, status,
// channel, a, b.
const events = [
  [0, 0xc0, 3, 5, 0],
  [10, 0x90, 3, 60, 100],
  [10, 0x90, 3, 200, 100],        // a note of 128 or more: left out
  [15, 0xb0, 9, 7, 128],          // a control value of 128: left out
  [20, 0xe0, 15, 16383, 0],       // the highest value two 7-bit bytes hold
  [20, 0xe0, 15, 16384, 0],       // one more: left out
  [30, 0x90, 3, 60, 0],           // velocity 0, kept as it is
  [30, 0xfc, 0, 0, 0],
  [40, 0xd0, 0, 127, 0],
  [2 ** 29 + 7, 0x80, 1, 1, 2],   // after a gap of more than 2^28 - 1 ticks
];

async function main() {
  const writer = context.MidiTrack();
  for (const event of events) writer.event(...event);
  const made = writer.end(2 ** 29 + 9);
  assert.strictEqual(made.left, 3, "events left out");

  const reader = context.TrackReader(made.track), read = [];
  for (let e; (e = await reader.next());) read.push([e.tick, e.status, e.a, e.b]);
  const meta = (e) => e[1] === 0xff ? [e[0], "meta", e[2]] : e, bridge = (e) => e[1] === "meta" && e[2] === 0x01;
  assert.deepStrictEqual(read.map(meta).filter((e) => !bridge(e)), [
    [0, 0xc3, 5, 0], [10, 0x93, 60, 100], [20, 0xef, 0x7f, 0x7f], [30, 0x93, 60, 0], [30, "meta", 0x06],
    [40, 0xd0, 127, 0], [2 ** 29 + 7, 0x81, 1, 2], [2 ** 29 + 9, "meta", 0x2f],
  ], "read back at their ticks, a marker for FC and the end of the track last");
  const bridges = read.map(meta).filter(bridge);
  assert.strictEqual(bridges.length, 1, "one empty text event bridges the long gap");
  console.log(`ok   ${read.length} events read back, ${made.left} left out, a long gap bridged`);

  for (const [rate, division, tempo] of [[60, 30, 500000], [1000, 500, 500000], [25, 25, 1000000],
                                         [1, 1, 1000000]]) {
    const file = new Uint8Array(await context.MidiFile(made.track, rate).arrayBuffer());
    const view = new DataView(file.buffer);
    assert.strictEqual(Buffer.from(file.subarray(0, 4)).toString(), "MThd");
    assert.deepStrictEqual([view.getUint16(8), view.getUint16(10), view.getUint16(12)], [0, 1, division],
                           `format 0, one track, division at ${rate} ticks a second`);
    assert.strictEqual(view.getUint32(18), file.length - 22, "the track's length");
    assert.strictEqual(view.getUint32(22) >>> 8, 0xff51, "a tempo first");
    assert.strictEqual(view.getUint32(25) & 0xffffff, tempo, `tempo at ${rate} ticks a second`);
    assert.strictEqual(tempo / division, 1e6 / rate, `a tick lasts 1/${rate} s`);
  }
  console.log("ok   the header at 60, 1000, 25 and 1 ticks a second");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
