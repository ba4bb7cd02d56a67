"use strict";
// The page's line reader on real listings: the example's, and one the program
// makes of a song with a line of every kind, values of 128 and above, channels
// 10 to 15, running status and an error line. Each listing is fed whole, cut
// in two at every byte, and a byte at a time; every way must find the same
// events at the same ticks, and the same last tick.
// Usage: node tests/lines_test.js TEXTS_JS LINES_JS QMARCH EXAMPLES_DIR
const assert = require("assert");
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const vm = require("vm");

const [textsJs, linesJs, qmarch, examples] = process.argv.slice(2);
const context = vm.createContext({});
vm.runInContext(fs.readFileSync(textsJs, "utf8") + fs.readFileSync(linesJs, "utf8"), context);

// What the reader finds in a listing fed in the given pieces: each event as
// "tick status channel a b".
function read(pieces) {
  const found = [];
  const reader = context.LineReader((tick, status, channel, a, b) =>
      found.push(`${tick} ${status.toString(16)} ${channel} ${a} ${b}`));
  for (const piece of pieces) reader.feed(piece);
  return {found, tick: reader.tick};
}

function check(name, listing, want) {
  const whole = read([listing]);
  assert.deepStrictEqual(whole, want, `${name}, fed whole`);
  for (let cut = 1; cut < listing.length; cut++)
    assert.deepStrictEqual(read([listing.subarray(0, cut), listing.subarray(cut)]), want,
                           `${name}, cut at byte ${cut}`);
  assert.deepStrictEqual(read(Array.from(listing, (_, i) => listing.subarray(i, i + 1))), want,
                         `${name}, a byte at a time`);
  console.log(`ok   ${name}: ${want.found.length} events, ${want.tick} ticks`);
}

check("examples/tune.txt", fs.readFileSync(path.join(examples, "tune.txt")), {
  found: ["0 c0 0 0 0", "0 c0 1 33 0", "0 b0 0 7 100", "0 b0 0 10 64", "0 90 0 60 80", "0 90 1 48 96",
          "24 90 0 60 0", "24 90 0 64 80", "48 90 0 64 0", "48 90 0 67 80", "56 e0 0 9216 0",
          "64 e0 0 8192 0", "72 d0 0 48 0", "72 a0 0 67 32", "88 80 0 67 64", "88 80 1 48 64",
          "88 fc 0 0 0"],
  tick: 88,
});

const events = [
  "FF 9F C8 FF",   // 255: play note 200, velocity 255, channel 15
  "01 AF C8 03",   // key pressure
  "00 BA 07 64",   // control
  "00 CB 09",      // program
  "00 DC 30",      // channel pressure
  "02 ED FF FF",   // pitch wheel 32767
  "03 9F C8 00",   // 261: note on with velocity 0 ends note 200 on channel 15
  "00 9A 00 01",   // play note 0 on channel 10
  "0A 8A 00 FF",   // 271: note off
  "00 9E 7F 40",   // play note 127 on channel 14
  "04 7F 00",      // 275: running status, velocity 0
  "00 FC",
  "00 F8",         // Error: Unrecognized command F8
].join(" ");
const song = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "qmarch-lines-")), "every-kind.snd");
fs.writeFileSync(song, Buffer.concat([Buffer.from([0x84, 0]), Buffer.alloc(33),
                                      Buffer.from(events.replace(/ /g, ""), "hex")]));
const run = childProcess.spawnSync(qmarch, [song]);
assert.strictEqual(run.status, 1, "the song ends in an error");
assert.match(run.stdout.toString(), /Error: Unrecognized command F8\n$/);
check("a line of every kind", new Uint8Array(run.stdout), {
  found: ["255 90 15 200 255", "256 a0 15 200 3", "256 b0 10 7 100", "256 c0 11 9 0", "256 d0 12 48 0",
          "258 e0 13 32767 0", "261 90 15 200 0", "261 90 10 0 1", "271 80 10 0 255", "271 90 14 127 64",
          "275 90 14 127 0", "275 fc 0 0 0"],
  tick: 275,
});
fs.rmSync(path.dirname(song), {recursive: true});
