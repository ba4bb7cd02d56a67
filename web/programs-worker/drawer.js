// The drawer runs the page's WebAssembly on each song itself: SongEvents
// hands over every note as the decoder reads it, and the ticks between, four
// bytes each, at the drawer's own pace. It draws the notes as they come into
// a grid of fixed size, so that a song of any length takes the same memory,
// and hands the grid to the page, which paints it, with the programs each
// channel sets, in the order it first sets them. Notes no MIDI file can
// hold, of 128 and more, are drawn too, as the listing shows them.
import {callEntry, runProgram} from "./run.js";

const WIDTH_PIXELS = 1200;   // and columns of ticks

// The notes as they come: a grid of columns of ticks by note numbers 0 to
// 255, each cell the channel (plus one) of the last note drawn there. A
// column holds `perColumnTicks`; when a tick beyond the last column comes,
// every two columns become one and `perColumnTicks` doubles. A note is drawn
// when it ends: at the next note off of its note and channel, or at the end
// of the song.
function createPicture() {
  const grid = new Uint8Array(WIDTH_PIXELS * 256), open = new Float64Array(16 * 256).fill(-1);
  /** @type {Set<number>[]} */
  const programs = Array.from({length: 16}, () => new Set());
  let perColumnTicks = 1, notes = 0, used = 0, low = 255, high = 0;
  /** @param {number} tick */
  const reach = (tick) => {
    while (tick >= WIDTH_PIXELS * perColumnTicks) {
      for (let note = 0; note < 256; note++) {
        const row = grid.subarray(note * WIDTH_PIXELS, (note + 1) * WIDTH_PIXELS);
        for (let c = 0; c < WIDTH_PIXELS / 2; c++) row[c] = row[2 * c + 1] || row[2 * c];
        row.fill(0, WIDTH_PIXELS / 2);
      }
      perColumnTicks *= 2;
    }
  };
  /** @param {number} tick @param {number} key */
  const end = (tick, key) => {
    const start = open[key];
    if (start < 0) return;
    open[key] = -1;
    reach(tick);
    const note = key & 255, from = Math.floor(start / perColumnTicks);
    const to = Math.max(from + 1, Math.ceil(tick / perColumnTicks));
    grid.fill((key >> 8) + 1, note * WIDTH_PIXELS + from, note * WIDTH_PIXELS + Math.min(to, WIDTH_PIXELS));
  };
  return {
    /** @param {number} tick @param {number} channel @param {number} note */
    on(tick, channel, note) {
      const key = channel * 256 + note;
      notes++;
      used |= 1 << channel;
      if (note < low) low = note;
      if (note > high) high = note;
      if (open[key] < 0) open[key] = tick;
    },
    /** @param {number} tick @param {number} channel @param {number} note */
    off(tick, channel, note) {
      end(tick, channel * 256 + note);
    },
    /** @param {number} channel @param {number} program */
    program(channel, program) {
      programs[channel].add(program);
    },
    // The grid of the notes from the lowest to the highest, each row the
    // columns of one note number, every note ended at the song's end.
    /**
     * @param {number} lengthTicks
     * @returns {Omit<PianoRoll, "drawn" | "lengthTicks" | "stopped">}
     */
    finish(lengthTicks) {
      for (let key = 0; key < open.length; key++) end(lengthTicks, key);
      reach(lengthTicks);
      const columns = Math.max(1, Math.ceil(lengthTicks / perColumnTicks));
      const channels = [];
      for (let c = 0; c < 16; c++) if (used & 1 << c) channels.push(c);
      return {grid: grid.slice(low * WIDTH_PIXELS, (high + 1) * WIDTH_PIXELS), widthColumns: WIDTH_PIXELS, columns,
              notes, channels, lowNote: low, highNote: high, spanTicks: columns * perColumnTicks,
              programs: programs.map((set) => [...set])};
    },
    get notes() { return notes; },
  };
}

/** @type {import("./serve.js").Work<"draw">} */
export async function drawSong(job, song) {
  const picture = createPicture(), carry = new Uint8Array(4);
  let tick = 0, carried = 0;
  /** @param {number} deltaTicks @param {number} status @param {number} note @param {number} velocity */
  const event = (deltaTicks, status, note, velocity) => {
    tick += deltaTicks;
    const command = status & 0xf0, channel = status & 0x0f;
    if (command === 0x90 && velocity > 0) picture.on(tick, channel, note);
    else if (command === 0x80 || command === 0x90) picture.off(tick, channel, note);
    else if (command === 0xc0) picture.program(channel, note);
  };
  /** @param {Uint8Array} chunk */
  const write = (chunk) => {
    let at = 0;
    for (; carried > 0 && carried < 4 && at < chunk.length; at++) carry[carried++] = chunk[at];
    if (carried === 4) {
      event(carry[0], carry[1], carry[2], carry[3]);
      carried = 0;
    }
    for (; at + 4 <= chunk.length; at += 4) event(chunk[at], chunk[at + 1], chunk[at + 2], chunk[at + 3]);
    for (; at < chunk.length; at++) carry[carried++] = chunk[at];
  };
  const {status} = await runProgram({thisProgram: "song-events", module: job.module, song, name: job.name, write,
                                     start: (program, name) => callEntry(program, "SongEvents", ["string"], [name])});
  if (picture.notes === 0) return {value: {drawn: false, lengthTicks: tick}};
  const roll = picture.finish(tick);
  return {value: {drawn: true, lengthTicks: tick, stopped: status !== 0, ...roll}, transfer: [roll.grid.buffer]};
}
