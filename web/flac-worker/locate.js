// Where libFLAC's WebAssembly is: in the worker's script itself, as a data:
// address, since a worker of a page opened from disk may fetch nothing. The
// library looks here as it loads, so this module comes before it.
import flacWasm from "libflac-wasm";

/** @type {{FLAC_SCRIPT_LOCATION?: Record<string, string>}} */ (/** @type {unknown} */ (self)).FLAC_SCRIPT_LOCATION =
  {"libflac.min.wasm.wasm": flacWasm};
