// What the build hands the FLAC worker's modules under names of its own.

// libFLAC's WebAssembly, as a data: address.
declare module "libflac-wasm" {
  const address: string;
  export default address;
}
