"use strict";
// The drawer, a worker that follows the listing's texts and the line reader
// in one script. It reads each part of a listing as the lister makes it, and
// draws the notes when the listing ends.
const COLOURS = ["#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6",
                 "#bfef45", "#fabed4", "#469990", "#dcbeff", "#9a6324", "#c9b400", "#ffd8b1",
                 "#808000", "#7b68ee"];

// The notes as bars: start and end in ticks, and channel * 256 + note, each a
// byte as the listing gives it. A bar ends at the next note off of its note
// and channel; open[key] and next chain the bars still sounding.
function Notes() {
  let size = 0, starts = new Float64Array(1 << 12), ends = new Float64Array(1 << 12),
      keys = new Uint16Array(1 << 12), next = new Int32Array(1 << 12);
  const open = new Int32Array(16 * 256).fill(-1);
  const grow = (a) => { const b = new a.constructor(a.length * 2); b.set(a); return b; };
  const end = (tick, key) => {
    for (let i = open[key]; i >= 0; i = next[i]) ends[i] = tick;
    open[key] = -1;
  };
  return {
    get size() { return size; },
    bars: () => ({starts, ends, keys}),
    on(tick, channel, note) {
      const key = channel * 256 + note;
      if (size === starts.length) {
        starts = grow(starts); ends = grow(ends); keys = grow(keys); next = grow(next);
      }
      starts[size] = tick;
      ends[size] = -1;
      keys[size] = key;
      next[size] = open[key];
      open[key] = size++;
    },
    off(tick, channel, note) {
      end(tick, channel * 256 + note);
    },
    finish(tick) {
      for (let key = 0; key < open.length; key++) end(tick, key);
    },
  };
}

// The piano roll: time from left to right, pitch from bottom to top, a bar per
// note in its channel's colour, never narrower than a pixel (notes closer than
// a pixel share it), a row of at least three pixels per note number; where a
// damaged song stopped, a line striped black and white, unlike any channel.
function Draw(notes, ticks, stopped) {
  const n = notes.size, {starts, ends, keys} = notes.bars();
  let low = 255, high = 0, used = 0;
  for (let i = 0; i < n; i++) {
    const note = keys[i] & 255;
    if (note < low) low = note;
    if (note > high) high = note;
    used |= 1 << (keys[i] >> 8);
  }
  const rows = high - low + 1, rowh = Math.max(3, Math.min(24, Math.floor(384 / rows)));
  const width = 1200, height = rows * rowh, span = Math.max(ticks, 1);
  const canvas = new OffscreenCanvas(width, height), g = canvas.getContext("2d");
  const image = g.createImageData(width, height), pixels = new Uint32Array(image.data.buffer);
  const rgba = COLOURS.map((c) => {
    const v = parseInt(c.slice(1), 16);
    return (0xff000000 | (v & 0xff) << 16 | (v & 0xff00) | (v >> 16)) >>> 0;   // little-endian RGBA
  });
  for (let i = 0; i < n; i++) {
    const x0 = Math.min(width - 1, Math.floor(starts[i] / span * width));
    const x1 = Math.max(x0 + 1, Math.min(width, Math.ceil(ends[i] / span * width)));
    const top = (high - (keys[i] & 255)) * rowh, colour = rgba[keys[i] >> 8];
    for (let y = top; y < top + rowh - 1; y++) pixels.fill(colour, y * width + x0, y * width + x1);
  }
  g.putImageData(image, 0, 0);
  if (stopped) {
    const x = Math.min(width - 3, Math.floor(ticks / span * width));
    for (let y = 0; y < height; y += 4) {
      g.fillStyle = y % 8 ? "#ffffff" : "#000000";
      g.fillRect(x, y, 3, 4);
    }
  }
  const channels = [];
  for (let c = 0; c < 16; c++) if (used & 1 << c) channels.push(c);
  return {bitmap: canvas.transferToImageBitmap(), notes: n, channels, colours: COLOURS, low, high};
}

// The listing comes in parts, whose lines are fed on, one message after the
// other. The page first hands over the port that the lister sends them to.
onmessage = (start) => {
  const songs = new Map();
  const read = ({id, bytes, status, end}) => {
    if (!songs.has(id)) {
      const notes = Notes();
      songs.set(id, {notes, reader: LineReader(notes)});
    }
    const {notes, reader} = songs.get(id);
    reader.feed(bytes);
    if (!end) return;
    songs.delete(id);
    notes.finish(reader.tick);
    if (notes.size === 0) return postMessage({id, type: "roll", ticks: reader.tick, notes: 0});
    const roll = Draw(notes, reader.tick, status !== 0);
    postMessage({id, type: "roll", ticks: reader.tick, ...roll}, [roll.bitmap]);
  };
  start.data.port.onmessage = (event) => {
    try {
      read(event.data);
    } catch (e) {
      songs.delete(event.data.id);
      postMessage({id: event.data.id, type: "roll", notes: 0, failed: String(e)});
    }
  };
};
