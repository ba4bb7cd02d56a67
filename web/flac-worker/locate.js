// Where libFLAC's WebAssembly is: in the worker's script itself, since a
// worker of a page opened from disk may fetch nothing. The library asks for
// it by fetching the address it is told of; that one fetch is answered here
// with the bytes. The library looks for the address as it loads, so this
// module comes before it.
import flacWasm from "libflac-wasm";

const ADDRESS = "qmarch:libflac.min.wasm.wasm";
const fetchAnywhere = self.fetch.bind(self);
self.fetch = (input, init) => (input === ADDRESS
  ? Promise.resolve(new Response(flacWasm, {headers: {"Content-Type": "application/wasm"}}))
  : fetchAnywhere(input, init));
/** @type {{FLAC_SCRIPT_LOCATION?: Record<string, string>}} */ (/** @type {unknown} */ (self)).FLAC_SCRIPT_LOCATION =
  {"libflac.min.wasm.wasm": ADDRESS};
