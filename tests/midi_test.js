"use strict";
// The page's MIDI reader, in Node.js, on files qmarch-midi writes: every event
// of the example read back at its tick, after the tempo and before the end of
// the track; and a note after a gap longer than one delta time can say, which
// the file bridges with empty text events, read back at its tick.
// Usage: node tests/midi_test.js MIDI_JS QMARCH_MIDI EXAMPLES_DIR
const assert = require("assert");
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const url = require("url");

const [midiJs, qmarchMidi, examples] = process.argv.slice(2);
// The page's module, as the page imports it.
const reader = import(url.pathToFileURL(path.resolve(midiJs)).href);

// Every event of a song's MIDI file at 60 ticks a second, as the page's
// reader finds it: "tick status a b", a meta event as "tick meta type".
async function read(song) {
  const run = childProcess.spawnSync(qmarchMidi, ["-o", "-", song]);
  const {readTrack} = await reader;
  const track = readTrack(new Blob([run.stdout])), found = [];
  for (let e; (e = await track.next());)
    found.push(e.status === 0xff ? `${e.tick} meta ${e.a}` : `${e.tick} ${e.status.toString(16)} ${e.a} ${e.b}`);
  return found;
}

async function main() {
  const tempo = "0 meta 81", marker = "88 meta 6", end = "88 meta 47";
  assert.deepStrictEqual(await read(path.join(examples, "tune.snd")), [
    tempo, "0 c0 0 0", "0 c1 33 0", "0 b0 7 100", "0 b0 10 64", "0 90 60 80", "0 91 48 96", "24 90 60 0",
    "24 90 64 80", "48 90 64 0", "48 90 67 80", "56 e0 0 72", "64 e0 0 64", "72 d0 48 0", "72 a0 67 32",
    "88 80 67 64", "88 81 48 64", marker, end,
  ], "examples/tune.snd");
  console.log("ok   examples/tune.snd: every event at its tick, the marker and the end last");

  // A note, then 1,100,000 notes of 200 left out, 255 ticks apart, then its end.
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "qmarch-midi-js-"));
  const song = path.join(folder, "gap.snd");
  fs.writeFileSync(song, Buffer.concat([Buffer.from([0x84, 0]), Buffer.alloc(33), Buffer.from("00903C40", "hex"),
                                        Buffer.from("FF90C840".repeat(1100000), "hex"),
                                        Buffer.from("05803C4000FC", "hex")]));
  const ends = 1100000 * 255 + 5;
  assert.deepStrictEqual(await read(song), [tempo, "0 90 60 64", "268435455 meta 1", `${ends} 80 60 64`,
                                            `${ends} meta 6`, `${ends} meta 47`], "a long gap");
  fs.rmSync(folder, {recursive: true});
  console.log(`ok   a note ${ends} ticks after the one before, past one empty text event`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
