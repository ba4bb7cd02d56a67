"use strict";
// qmarch-midi's loop points as a player that honours them reads them: the
// page's SoundFont synthesizer, spessasynth, finds the loop of a song played
// three times at the start and end of its first pass, and the song three
// passes long.
// Usage: node tests/loop_points_test.js SPESSASYNTH_CORE_DIR QMARCH_MIDI EXAMPLES_DIR
const assert = require("assert");
const childProcess = require("child_process");
const path = require("path");
const url = require("url");

const [spessasynth, qmarchMidi, examples] = process.argv.slice(2);

/** qmarch-midi's MIDI file of the song, as spessasynth reads it. */
function read(BasicMIDI, args) {
  const file = childProcess.execFileSync(qmarchMidi, [...args, "-o", "-"]);
  return BasicMIDI.fromArrayBuffer(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
}

async function main() {
  const {BasicMIDI} = await import(url.pathToFileURL(path.join(path.resolve(spessasynth), "dist/index.js")).href);
  const song = path.join(examples, "tune.snd");
  // The tick of the song's last event: where its one pass ends.
  const passTicks = read(BasicMIDI, [song]).lastVoiceEventTick;
  const looped = read(BasicMIDI, ["-l", "3", song]);
  assert.deepStrictEqual([looped.loop.start, looped.loop.end], [0, passTicks], "the loop is the first pass");
  assert.strictEqual(looped.lastVoiceEventTick, 3 * passTicks, "three passes");
  console.log(`ok   spessasynth loops ticks 0 to ${passTicks} of a song played three times`);
}

main().catch((e) => {
  console.error(`FAIL ${e.stack || e}`);
  process.exit(1);
});
