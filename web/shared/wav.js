// WAV files as the page saves them: 44.1 kHz, 16-bit, stereo. The header
// comes last, once the length is known, in front of the parts made before it.

/** Frames a second. */
export const SAMPLE_RATE = 44100;
/** The most frames a block of sound may hold. */
export const BLOCK_MAX_FRAMES = 2 * SAMPLE_RATE;
/** The most a song's sound goes on after its last tick, as its last notes fade. */
export const TAIL_MAX_SECONDS = 10;
const HEADER_BYTES = 44;
const FRAME_BYTES = 4;   // two channels of two bytes
// RIFF's sizes are four bytes: the file after its first eight bytes must fit.
const RIFF_MAX_BYTES = 2 ** 32 - 1;

/**
 * The size of a WAV file of `frames` frames.
 * @param {number} frames
 */
export const wavSizeBytes = (frames) => HEADER_BYTES + frames * FRAME_BYTES;

/**
 * Whether a WAV file of `frames` frames fits RIFF's sizes.
 * @param {number} frames
 */
export const wavFits = (frames) => wavSizeBytes(frames) - 8 <= RIFF_MAX_BYTES;

/**
 * The header of a WAV file whose audio, `frames` frames, follows it.
 * @param {number} frames
 * @returns {ArrayBuffer}
 */
export function wavHeader(frames) {
  const header = new DataView(new ArrayBuffer(HEADER_BYTES)), dataBytes = frames * FRAME_BYTES;
  /** @param {number} at @param {string} text */
  const tag = (at, text) => [...text].forEach((c, i) => header.setUint8(at + i, c.charCodeAt(0)));
  tag(0, "RIFF");
  header.setUint32(4, HEADER_BYTES - 8 + dataBytes, true);
  tag(8, "WAVE");
  tag(12, "fmt ");
  header.setUint32(16, 16, true);                          // the size of what follows in "fmt "
  header.setUint16(20, 1, true);                           // PCM
  header.setUint16(22, 2, true);                           // channels
  header.setUint32(24, SAMPLE_RATE, true);
  header.setUint32(28, SAMPLE_RATE * FRAME_BYTES, true);   // bytes a second
  header.setUint16(32, FRAME_BYTES, true);
  header.setUint16(34, 16, true);                          // bits a sample
  tag(36, "data");
  header.setUint32(40, dataBytes, true);
  return header.buffer;
}

/**
 * Two channels of samples from -1 to 1 as WAV's 16-bit frames, left then
 * right, little-endian whatever the machine's order; beyond that range they
 * are clipped.
 * @param {Float32Array} left @param {Float32Array} right @param {number} frames
 * @returns {ArrayBuffer}
 */
export function pcm16(left, right, frames) {
  const out = new DataView(new ArrayBuffer(frames * FRAME_BYTES));
  /** @param {number} sample */
  const level = (sample) => Math.round(Math.max(-1, Math.min(1, sample)) * 32767);
  for (let i = 0; i < frames; i++) {
    out.setInt16(i * 4, level(left[i]), true);
    out.setInt16(i * 4 + 2, level(right[i]), true);
  }
  return out.buffer;
}
