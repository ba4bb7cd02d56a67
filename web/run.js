"use strict";
// What both workers share: each follows the program itself (Qmarch, compiled
// by emscripten) and this in one script. The page first hands over the
// program's WebAssembly, then one song after the other, and the bytes of any
// song it was asked to read.

// Where a worker may not read a chosen file (WebKit, from file://), it asks
// the page, which may, to read it and hand the bytes over.
const handed = new Map();

async function Song(file, id) {
  try {
    new FileReaderSync().readAsArrayBuffer(file.slice(0, 1));
    return file;
  } catch (e) {
    if (e.name !== "NotReadableError") throw e;
    postMessage({id, type: "read"});
    return new Uint8Array(await new Promise((resolve) => handed.set(id, resolve)));
  }
}

// Runs the program on a song, in a fresh instance (each run ends with an
// exit), and hands each chunk it writes to standard output to `write`. A
// File is read in slices as the program asks for them (WORKERFS); bytes
// handed over are read from memory. Gives the exit status, and what the
// program wrote to standard error.
async function Run(wasmBinary, song, write) {
  let status = null, stderr = "";
  const program = await Qmarch({
    wasmBinary,
    print: () => {},
    printErr: (text) => { stderr += text + "\n"; },
    onExit: (code) => { status = code; },
  });
  const FS = program.FS, device = FS.makedev(64, 0);
  FS.registerDevice(device, {
    open() {}, close() {}, read() { return 0; },
    write(stream, heap, offset, length) {
      write(new Uint8Array(heap.buffer, heap.byteOffset + offset, length));
      return length;
    },
  });
  FS.mkdev("/dev/listing", device);
  // Standard output, descriptor 1, becomes the listing: a file opened takes
  // the lowest free descriptor.
  FS.close(FS.getStream(1));
  FS.open("/dev/listing", "w");
  FS.mkdir("/in");
  if (song instanceof Uint8Array) FS.writeFile("/in/song", song);
  else FS.mount(FS.filesystems.WORKERFS, {blobs: [{name: "song", data: song}]}, "/in");
  try {
    program.callMain(["/in/song"]);
  } catch (e) {
    if (status === null) throw e;
  }
  return {status, stderr};
}

// Takes the songs as they come, one job at a time; a job that fails is
// reported through `failed`.
function Serve(job, failed) {
  onmessage = (start) => {
    const {wasm} = start.data;
    let queue = Promise.resolve();
    onmessage = (event) => {
      const m = event.data;
      if (m.bytes) {
        handed.get(m.id)(m.bytes);
        handed.delete(m.id);
        return;
      }
      queue = queue.then(() => job(wasm, m)).catch((e) => failed(m.id, String(e)));
    };
  };
}
