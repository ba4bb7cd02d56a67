// The parts the build packs into the page with gzip, to keep the page small:
// the workers' scripts and the programs' WebAssembly, each unpacked by the
// browser's own DecompressionStream when it is first needed.

/**
 * Bytes as they were before gzip.
 * @param {Uint8Array} packed @returns {Promise<ArrayBuffer>}
 */
export async function unpack(packed) {
  const body = /** @type {ReadableStream<Uint8Array>} */ (new Response(packed).body);
  return new Response(body.pipeThrough(new DecompressionStream("gzip"))).arrayBuffer();
}

/**
 * A worker's script, unpacked, as an address to start the worker from.
 * @param {Uint8Array} packed @returns {Promise<string>}
 */
export async function scriptUrl(packed) {
  return URL.createObjectURL(new Blob([await unpack(packed)], {type: "text/javascript"}));
}
