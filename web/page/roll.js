// A song's piano roll on the page, painted from the drawer's grid: time from
// left to right, the columns used stretched over the width; pitch from bottom
// to top, a row of at least three pixels per note number; a colour per
// channel, a channel not heard faint; where a damaged song stopped, a line
// striped black and white, unlike any channel.

/** Each channel's colour, by its number. */
export const COLOURS = ["#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6",
                        "#bfef45", "#fabed4", "#469990", "#dcbeff", "#9a6324", "#c9b400", "#ffd8b1",
                        "#808000", "#7b68ee"];
const FAINT_ALPHA = 48;   // of 255, for a channel not heard

/**
 * The height of each note's row, in pixels.
 * @param {PianoRoll} roll
 */
function rowPixels(roll) {
  return Math.max(3, Math.min(24, Math.floor(384 / (roll.highNote - roll.lowNote + 1))));
}

/**
 * A canvas the size of the roll.
 * @param {PianoRoll} roll @returns {HTMLCanvasElement}
 */
export function createRollCanvas(roll) {
  const canvas = document.createElement("canvas");
  canvas.width = roll.widthColumns;
  canvas.height = (roll.highNote - roll.lowNote + 1) * rowPixels(roll);
  return canvas;
}

/**
 * Paints the roll, the channels not in `heardChannels` (bit N for channel N)
 * faint.
 * @param {HTMLCanvasElement} canvas @param {PianoRoll} roll @param {number} heardChannels
 */
export function paintRoll(canvas, roll, heardChannels) {
  const g = /** @type {CanvasRenderingContext2D} */ (canvas.getContext("2d"));
  const width = canvas.width, height = canvas.height, rowHeight = rowPixels(roll);
  const image = g.createImageData(width, height), pixels = image.data;
  const rgba = COLOURS.map((c, channel) => {
    const v = parseInt(c.slice(1), 16);
    return [v >> 16, (v >> 8) & 0xff, v & 0xff, heardChannels >> channel & 1 ? 255 : FAINT_ALPHA];
  });
  for (let note = roll.lowNote; note <= roll.highNote; note++) {
    const top = (roll.highNote - note) * rowHeight, row = (note - roll.lowNote) * roll.widthColumns;
    for (let c = 0; c < roll.columns; c++) {
      const cell = roll.grid[row + c];
      if (!cell) continue;
      const colour = rgba[cell - 1];
      const x0 = Math.floor(c * width / roll.columns), x1 = Math.max(x0 + 1, Math.floor((c + 1) * width / roll.columns));
      for (let y = top; y < top + rowHeight - 1; y++)
        for (let x = x0; x < x1; x++) pixels.set(colour, (y * width + x) * 4);
    }
  }
  g.putImageData(image, 0, 0);
  if (roll.stopped) {
    for (let y = 0; y < height; y += 4) {
      g.fillStyle = y % 8 ? "#ffffff" : "#000000";
      g.fillRect(width - 3, y, 3, 4);
    }
  }
}
