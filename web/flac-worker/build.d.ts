// What the build hands the FLAC worker's modules under names of its own.

// libFLAC's WebAssembly.
declare module "libflac-wasm" {
  const bytes: Uint8Array;
  export default bytes;
}
