// The drawer runs the page's WebAssembly on each song itself: SongEvents
// hands over every note as the decoder reads it, and the ticks between, four
// bytes each, at the drawer's own pace. It draws the notes as they come into
// a picture of fixed size, so that a song of any length takes the same
// memory. Notes no MIDI file can hold, of 128 and more, are drawn too, as the
// listing shows them.
import {runProgram} from "./run.js";

const COLOURS = ["#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6",
                 "#bfef45", "#fabed4", "#469990", "#dcbeff", "#9a6324", "#c9b400", "#ffd8b1",
                 "#808000", "#7b68ee"];
const WIDTH_PIXELS = 1200;   // and columns of ticks

// The notes as they come: a grid of columns of ticks by note numbers 0 to
// 255, each cell the channel (plus one) of the last note drawn there. A
// column holds `perColumnTicks`; when a tick beyond the last column comes,
// every two columns become one and `perColumnTicks` doubles. A note is drawn
// when it ends: at the next note off of its note and channel, or at the end
// of the song.
function createPicture() {
  const grid = new Uint8Array(WIDTH_PIXELS * 256), open = new Float64Array(16 * 256).fill(-1);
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
    // The piano roll: time from left to right, the columns used stretched
    // over the width; pitch from bottom to top, a row of at least three pixels
    // per note number; where a damaged song stopped, a line striped black and
    // white, unlike any channel.
    /**
     * @param {number} lengthTicks @param {boolean} stopped
     * @returns {Omit<PianoRoll, "drawn" | "lengthTicks">}
     */
    draw(lengthTicks, stopped) {
      for (let key = 0; key < open.length; key++) end(lengthTicks, key);
      reach(lengthTicks);
      const columns = Math.max(1, Math.ceil(lengthTicks / perColumnTicks));
      const rows = high - low + 1, rowPixels = Math.max(3, Math.min(24, Math.floor(384 / rows)));
      const canvas = new OffscreenCanvas(WIDTH_PIXELS, rows * rowPixels), g = canvas.getContext("2d");
      if (!g) throw new Error("this browser cannot draw in a worker");
      const image = g.createImageData(WIDTH_PIXELS, rows * rowPixels), pixels = new Uint32Array(image.data.buffer);
      const rgba = COLOURS.map((c) => {
        const v = parseInt(c.slice(1), 16);
        return (0xff000000 | (v & 0xff) << 16 | (v & 0xff00) | (v >> 16)) >>> 0;   // little-endian RGBA
      });
      for (let note = low; note <= high; note++) {
        const top = (high - note) * rowPixels;
        for (let c = 0; c < columns; c++) {
          const cell = grid[note * WIDTH_PIXELS + c];
          if (!cell) continue;
          const x0 = Math.floor(c * WIDTH_PIXELS / columns), x1 = Math.max(x0 + 1, Math.floor((c + 1) * WIDTH_PIXELS / columns));
          for (let y = top; y < top + rowPixels - 1; y++) pixels.fill(rgba[cell - 1], y * WIDTH_PIXELS + x0, y * WIDTH_PIXELS + x1);
        }
      }
      g.putImageData(image, 0, 0);
      if (stopped) {
        const x = WIDTH_PIXELS - 3;
        for (let y = 0; y < rows * rowPixels; y += 4) {
          g.fillStyle = y % 8 ? "#ffffff" : "#000000";
          g.fillRect(x, y, 3, 4);
        }
      }
      const channels = [];
      for (let c = 0; c < 16; c++) if (used & 1 << c) channels.push(c);
      return {bitmap: canvas.transferToImageBitmap(), notes, channels, colours: COLOURS, lowNote: low, highNote: high,
              spanTicks: columns * perColumnTicks};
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
  };
  const {status} = await runProgram("song-events", job.module, song, job.name, (chunk) => {
    let at = 0;
    for (; carried > 0 && carried < 4 && at < chunk.length; at++) carry[carried++] = chunk[at];
    if (carried === 4) {
      event(carry[0], carry[1], carry[2], carry[3]);
      carried = 0;
    }
    for (; at + 4 <= chunk.length; at += 4) event(chunk[at], chunk[at + 1], chunk[at + 2], chunk[at + 3]);
    for (; at < chunk.length; at++) carry[carried++] = chunk[at];
  }, (program, name) => program.ccall("SongEvents", "number", ["string"], [name]));
  if (picture.notes === 0) return {value: {drawn: false, lengthTicks: tick}};
  const roll = picture.draw(tick, status !== 0);
  return {value: {drawn: true, lengthTicks: tick, ...roll}, transfer: [roll.bitmap]};
}
