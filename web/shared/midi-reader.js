// Reads back the MIDI files qmarch-midi writes, to play them: files of one
// track, whose events come after the file's header chunk and the track's
// own, each found by the length its chunk gives.

/**
 * An event of the track: its tick from the start, its status byte and its
 * operands; a meta event has the status 0xff, its type as `a` and, a marker,
 * its text.
 * @typedef {{tick: number, status: number, a: number, b: number, text?: string}} TrackEvent
 */

/**
 * The events of a MIDI file's track, read a slice at a time.
 * @typedef {object} TrackReader
 * @property {() => Promise<TrackEvent | null>} next  the next event; null after the last
 */

/**
 * What the reader reads: a Blob, or bytes in memory that stand for one.
 * @typedef {{size: number, slice(start: number, end: number): {arrayBuffer(): Promise<ArrayBuffer>}}} Readable
 */

/**
 * Bytes in memory as the reader reads a Blob: WebKit lets a worker of a page
 * opened from file:// read no Blob, not even one it made.
 * @param {ArrayBuffer} bytes @returns {Readable}
 */
export const inMemory = (bytes) => ({
  size: bytes.byteLength,
  slice: (start, end) => ({arrayBuffer: async () => bytes.slice(start, end)}),
});

const SLICE_BYTES = 1 << 16;
const EVENT_MAX_BYTES = 32;   // no event of a file made here is longer
const MARKER = 0x06;

/**
 * @param {Readable} file  a MIDI file of one track
 * @returns {TrackReader}
 */
export function readTrack(file) {
  let bytes = new Uint8Array(0), at = 0, readBytes = -1, tick = 0;
  // A chunk is a four-letter type and a length of four bytes, big-endian.
  /** @param {number} offset */
  const chunkLength = async (offset) =>
    new DataView(await file.slice(offset + 4, offset + 8).arrayBuffer()).getUint32(0);
  return {
    async next() {
      if (readBytes < 0) {
        const trackAt = 8 + await chunkLength(0);
        readBytes = trackAt + 8;
      }
      if (bytes.length - at < EVENT_MAX_BYTES && readBytes < file.size) {
        const more = new Uint8Array(await file.slice(readBytes, readBytes + SLICE_BYTES).arrayBuffer());
        const joined = new Uint8Array(bytes.length - at + more.length);
        joined.set(bytes.subarray(at));
        joined.set(more, bytes.length - at);
        bytes = joined;
        at = 0;
        readBytes += more.length;
      }
      if (at >= bytes.length) return null;
      let delta = 0, c;
      do delta = delta * 128 + ((c = bytes[at++]) & 0x7f); while (c & 0x80);
      tick += delta;
      const status = bytes[at++];
      if (status === 0xff) {   // a meta event: its type, then a length of less than 128
        const type = bytes[at++], length = bytes[at++];
        at += length;
        if (type === MARKER) return {tick, status, a: type, b: 0, text: String.fromCharCode(...bytes.subarray(at - length, at))};
        return {tick, status, a: type, b: 0};
      }
      const one = status >> 4 === 0xc || status >> 4 === 0xd;   // MIDI's program change and channel pressure
      const a = bytes[at++], b = one ? 0 : bytes[at++];
      return {tick, status, a, b};
    },
  };
}
