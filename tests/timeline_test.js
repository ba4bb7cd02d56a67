"use strict";
// The page's one rule of playing a song, in Node.js, on the example's MIDI
// file as qmarch-midi writes it: played from its start, every channel event
// at its tick, then the end at the track's end; played from a tick in its
// middle, the channels set up by the events before it and the notes still
// sounding there, both at that tick, then the events from there; played
// through three times by its loop marks, each pass at its ticks plus the
// passes' before it, a note held at a pass's end sounding on into the next;
// faded into the pass after the last; and its clock, whose change of rate
// counts from the moment it is made.
// Usage: node tests/timeline_test.js TIMELINE_JS QMARCH_MIDI EXAMPLES_DIR
const assert = require("assert");
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const url = require("url");

const [timelineJs, qmarchMidi, examples] = process.argv.slice(2);

const tune = path.join(examples, "tune.snd");

// Every cue of a song from `fromTick`, as "tick status a b", a fade as "tick
// fade seconds", the end as "tick end"; its MIDI file written with `args`.
async function cues(fromTick, {song = tune, args = [], passes = 1, fadeSeconds = 0} = {}) {
  const {openTimeline} = await import(url.pathToFileURL(path.resolve(timelineJs)).href);
  const midi = childProcess.spawnSync(qmarchMidi, [...args, "-o", "-", song]).stdout;
  const timeline = openTimeline(new Blob([midi]), {fromTick, ticksPerSecond: 60, startSeconds: 0, passes, fadeSeconds});
  const found = [];
  for (let cue; (cue = await timeline.next());)
    found.push("end" in cue ? `${cue.tick} end` : "fadeSeconds" in cue ? `${cue.tick} fade ${cue.fadeSeconds}`
                                                  : `${cue.tick} ${cue.status.toString(16)} ${cue.a} ${cue.b}`);
  return {found, timeline};
}

/** The cues of one pass, `ticks` later. @param {string[]} found @param {number} ticks */
const later = (found, ticks) => found.map((cue) => cue.replace(/^\d+/, (tick) => String(Number(tick) + ticks)));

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

  const events = whole.found.slice(0, -1);
  const thrice = await cues(0, {args: ["-l", "2"], passes: 3});
  assert.deepStrictEqual(thrice.found, [...events, ...later(events, 88), ...later(events, 176), "264 end"],
                         "three passes");
  const fromMiddle = await cues(30, {args: ["-l", "2"], passes: 2});
  assert.deepStrictEqual(fromMiddle.found, [...middle.found.slice(0, -1), ...later(events, 88), "176 end"],
                         "two passes from tick 30");
  const once = await cues(0, {args: ["-l", "2"]});
  assert.deepStrictEqual(once.found, whole.found, "one pass of a file of two");
  console.log("ok   three passes by its loop marks, each 88 ticks after the one before; from tick 30, the next from 0");

  // A note held at the end of each pass: no note off at the joins.
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "timeline-"));
  const heldSong = path.join(scratch, "held.snd");
  fs.writeFileSync(heldSong, Buffer.concat([Buffer.from([0x84, 0]), Buffer.alloc(33), Buffer.from("00903C400AFC", "hex")]));
  const held = await cues(0, {song: heldSong, args: ["-l", "2"], passes: 3});
  assert.deepStrictEqual(held.found, ["0 90 60 64", "10 90 60 64", "20 90 60 64", "30 end"], "held across the joins");
  fs.rmSync(scratch, {recursive: true});
  console.log("ok   a note held at a pass's end sounds on into the next");

  // Half a second is 30 ticks at 60 a second: the fade goes 30 ticks into
  // the next pass.
  const faded = await cues(0, {args: ["-l", "2"], passes: 1, fadeSeconds: 0.5});
  assert.deepStrictEqual(faded.found, [...events, "88 fade 0.5", ...later(events.slice(0, 8), 88), "118 end"],
                         "a fade of half a second");
  console.log("ok   a fade goes on into the pass after the last, and ends the song at its end");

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
