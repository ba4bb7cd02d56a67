// The page reads back the MIDI files qmarch-midi writes, to play them: a
// file of one track, whose events begin after the file's header (MThd, 14
// bytes) and the track's own (MTrk and its length, 8 bytes).
export const TRACK = 14 + 8;

/** @typedef {{tick: number, status: number, a: number, b: number}} TrackEvent */

// The events of a track's body, read a slice at a time: each as {tick,
// status, a, b}, a meta event as status 0xff with its type as a; null after
// the end.
/** @param {Blob} track */
export function TrackReader(track) {
  const SLICE = 1 << 16, WHOLE = 32;   // no event of a track made here is longer
  let bytes = new Uint8Array(0), at = 0, read = 0, tick = 0;
  return {
    /** @returns {Promise<TrackEvent | null>} */
    async next() {
      if (bytes.length - at < WHOLE && read < track.size) {
        const more = new Uint8Array(await track.slice(read, read + SLICE).arrayBuffer());
        const joined = new Uint8Array(bytes.length - at + more.length);
        joined.set(bytes.subarray(at));
        joined.set(more, bytes.length - at);
        bytes = joined;
        at = 0;
        read += more.length;
      }
      if (at >= bytes.length) return null;
      let delta = 0, c;
      do delta = delta * 128 + ((c = bytes[at++]) & 0x7f); while (c & 0x80);
      tick += delta;
      const status = bytes[at++];
      if (status === 0xff) {   // a meta event: its type, then a length of less than 128
        const type = bytes[at++], length = bytes[at++];
        at += length;
        return {tick, status, a: type, b: 0};
      }
      const one = status >> 4 === 0xc || status >> 4 === 0xd;
      const a = bytes[at++], b = one ? 0 : bytes[at++];
      return {tick, status, a, b};
    },
  };
}
