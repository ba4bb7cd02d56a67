// A FLAC stream's metadata as the page saves it: libFLAC writes it before the
// first frame, and knows its STREAMINFO (the length, the frame sizes, the
// MD5 of the samples) only at the end, when a stream that cannot go back
// hands it over. So the metadata is kept apart, its VORBIS_COMMENT given the
// song's name as its TITLE, and its STREAMINFO written again at the end.

const STREAMINFO = 0, VORBIS_COMMENT = 4;
const LAST_BLOCK = 0x80;

/**
 * The metadata blocks after "fLaC": each block's header byte (its type, and
 * whether it is the last) and its body.
 * @param {Uint8Array} bytes @returns {{type: number, last: boolean, body: Uint8Array}[]}
 */
function blocks(bytes) {
  const found = [];
  for (let at = 4; at + 4 <= bytes.length;) {
    const length = bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
    found.push({type: bytes[at] & 0x7f, last: (bytes[at] & LAST_BLOCK) !== 0, body: bytes.subarray(at + 4, at + 4 + length)});
    at += 4 + length;
  }
  return found;
}

/** @param {{type: number, last: boolean, body: Uint8Array}[]} list @returns {Uint8Array} */
function join(list) {
  const out = new Uint8Array(4 + list.reduce((sum, block) => sum + 4 + block.body.length, 0));
  out.set([0x66, 0x4c, 0x61, 0x43]);   // "fLaC"
  let at = 4;
  for (const [i, {type, body}] of list.entries()) {
    out.set([type | (i === list.length - 1 ? LAST_BLOCK : 0), body.length >> 16, body.length >> 8 & 0xff, body.length & 0xff], at);
    out.set(body, at + 4);
    at += 4 + body.length;
  }
  return out;
}

/**
 * A VORBIS_COMMENT of libFLAC's vendor string and one TITLE.
 * @param {Uint8Array} old  libFLAC's block @param {string} title
 */
function titled(old, title) {
  const view = new DataView(old.buffer, old.byteOffset, old.byteLength);
  const vendor = old.subarray(0, 4 + view.getUint32(0, true));
  const comment = new TextEncoder().encode(`TITLE=${title}`);
  const body = new Uint8Array(vendor.length + 8 + comment.length), out = new DataView(body.buffer);
  body.set(vendor);
  out.setUint32(vendor.length, 1, true);
  out.setUint32(vendor.length + 4, comment.length, true);
  body.set(comment, vendor.length + 8);
  return body;
}

/**
 * STREAMINFO's 34 bytes, from what libFLAC says of the stream at its end.
 * @param {import("libflacjs/dist/libflac.min.wasm.js").StreamMetadata} info
 */
export function streamInfo(info) {
  const body = new Uint8Array(34), view = new DataView(body.buffer);
  view.setUint16(0, info.min_blocksize);
  view.setUint16(2, info.max_blocksize);
  body.set([info.min_framesize >> 16, info.min_framesize >> 8 & 0xff, info.min_framesize & 0xff,
            info.max_framesize >> 16, info.max_framesize >> 8 & 0xff, info.max_framesize & 0xff], 4);
  // 20 bits of rate, 3 of channels less one, 5 of bits less one, 36 of samples.
  const high = Math.floor(info.total_samples / 2 ** 32), low = info.total_samples >>> 0;
  view.setUint32(10, info.sampleRate << 12 | (info.channels - 1) << 9 | (info.bitsPerSample - 1) << 4 | high);
  view.setUint32(14, low);
  for (let i = 0; i < 16; i++) body[18 + i] = parseInt(info.md5sum.slice(2 * i, 2 * i + 2), 16) || 0;
  return body;
}

/**
 * The metadata libFLAC wrote, titled, with the STREAMINFO given if any.
 * @param {Uint8Array} written @param {string} title @param {Uint8Array | null} info
 */
export function header(written, title, info) {
  return join(blocks(written).map((block) => ({
    ...block,
    body: block.type === VORBIS_COMMENT ? titled(block.body, title) : block.type === STREAMINFO && info ? info : block.body,
  })));
}
