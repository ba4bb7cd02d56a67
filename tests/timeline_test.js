"use strict";
// The page's one rule of playing a song, in Node.js, on the example's MIDI
// file as qmarch-midi writes it: played from its start, every channel event
// at its tick, then the end at the track's end; played from a tick in its
// middle, the channels set up by the events before it and the notes still
// sounding there, both at that tick, then the events from there; and its
// clock, whose change of rate counts from the moment it is made.
// Usage: node tests/timeline_test.js TIMELINE_JS QMARCH_MIDI EXAMPLES_DIR
const assert = require("assert");
const childProcess = require("child_process");
const path = require("path");
const url = require("url");

const [timelineJs, qmarchMidi, examples] = process.argv.slice(2);

// Every cue of the example from `fromTick`, as "tick status a b", the end as "tick end".
async function cues(fromTick) {
  const {openTimeline} = await import(url.pathToFileURL(path.resolve(timelineJs)).href);
  const midi = childProcess.spawnSync(qmarchMidi, ["-o", "-", path.join(examples, "tune.snd")]).stdout;
  const timeline = openTimeline(new Blob([midi]), {fromTick, ticksPerSecond: 60, startSeconds: 0});
  const found = [];
  for (let cue; (cue = await timeline.next());)
    found.push("end" in cue ? `${cue.tick} end` : `${cue.tick} ${cue.status.toString(16)} ${cue.a} ${cue.b}`);
  return {found, timeline};
}

async function main() {
  const whole = await cues(0);
  assert.deepStrictEqual(whole.found, [
    "0 c0 0 0", "0 c1 33 0", "0 b0 7 100", "0 b0 10 64", "0 90 60 80", "0 91 48 96", "24 90 60 0", "24 90 64 80",
    "48 90 64 0", "48 90 67 80", "56 e0 0 72", "64 e0 0 64", "72 d0 48 0", "72 a0 67 32", "88 80 67 64",
    "88 81 48 64", "88 end",
  ], "from the start");
  console.log("ok   from its start: every channel event at its tick, then the end at tick 88");

  // At tick 30 note 60 has ended, and notes 48 (channel 1) and 64 sound.
  const middle = await cues(30);
  assert.deepStrictEqual(middle.found, [
    "30 c0 0 0", "30 c1 33 0", "30 b0 7 100", "30 b0 10 64", "30 91 48 96", "30 90 64 80",
    "48 90 64 0", "48 90 67 80", "56 e0 0 72", "64 e0 0 64", "72 d0 48 0", "72 a0 67 32", "88 80 67 64",
    "88 81 48 64", "88 end",
  ], "from tick 30");
  console.log("ok   from tick 30: the channels set up and the notes sounding there, at 30, then the events from it");

  const {timeline} = middle;
  assert.strictEqual(timeline.secondsAt(48), 18 / 60, "tick 48 from tick 30 at 60 a second");
  timeline.setTicksPerSecond(0.5, 30);
  assert.strictEqual(timeline.tickAt(0.5), 60, "the tick reached when the rate changes is kept");
  assert.strictEqual(timeline.tickAt(1.5), 90, "and the ticks after it go at the new rate");
  assert.strictEqual(timeline.secondsAt(88), 0.5 + 28 / 30, "as do the seconds of a tick");
  console.log("ok   a new rate counts from the moment it is made");
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
