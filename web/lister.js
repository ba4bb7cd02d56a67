"use strict";
// The lister, a worker that follows the program itself (Qmarch, compiled by
// emscripten) in one script. It runs the program on one file at a time, each
// in a fresh instance (the program exits at the end of each run), and hands
// back what it printed: the start and the end of the listing to show and the
// whole of it to save, a Blob made of parts. Each part goes to the drawer too.
const PREVIEW = 1 << 16;       // bytes of the listing shown on the page
const BLOCK = 64 << 20;        // bytes gathered into each part of the saved listing

function concat(a, b) {
  const c = new Uint8Array(a.length + b.length);
  c.set(a);
  c.set(b, a.length);
  return c;
}

// Where a worker may not read a chosen file (WebKit, from file://), it asks
// the page, which may, to read it and hand the bytes over.
const handed = new Map();

async function Read(file, id) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (e) {
    if (e.name !== "NotReadableError") throw e;
    postMessage({id, type: "read"});
    return new Uint8Array(await new Promise((resolve) => handed.set(id, resolve)));
  }
}

// A full block becomes a part of the saved listing, and its bytes go to the
// drawer as they are: WebKit lets no worker read a Blob that another made.
function Part(id, bytes, drawer, status) {
  const part = new Blob([bytes]), copy = bytes.slice();
  drawer.postMessage({id, bytes: copy, status, end: status !== undefined}, [copy.buffer]);
  return part;
}

async function List(file, id, wasmBinary, drawer, block) {
  const bytes = await Read(file, id);
  let size = 0, preview = new Uint8Array(0), tail = new Uint8Array(0), filled = 0, status = null,
      stderr = "", reported = 0;
  const parts = [];
  // Each chunk the program writes is gathered in one block, which becomes a
  // part of the saved listing whenever it is full, and is then filled again:
  // a fresh block each time would cost more than the copying, and smaller
  // parts cost more than large ones.
  const take = (chunk) => {
    size += chunk.length;
    if (preview.length < PREVIEW) preview = concat(preview, chunk.subarray(0, PREVIEW - preview.length));
    tail = concat(tail.subarray(Math.max(0, tail.length - 256)), chunk.subarray(Math.max(0, chunk.length - 256)));
    for (let at = 0; at < chunk.length;) {
      const n = Math.min(chunk.length - at, BLOCK - filled);
      block.set(chunk.subarray(at, at + n), filled);
      filled += n;
      at += n;
      if (filled === BLOCK) {
        parts.push(Part(id, block, drawer));
        filled = 0;
      }
    }
    const now = Date.now();
    if (now - reported > 100) {
      reported = now;
      postMessage({id, type: "progress", size});
    }
  };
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
      take(new Uint8Array(heap.buffer, heap.byteOffset + offset, length));
      return length;
    },
  });
  FS.mkdev("/dev/listing", device);
  // Standard output, descriptor 1, becomes the listing: a file opened takes
  // the lowest free descriptor.
  FS.close(FS.getStream(1));
  FS.open("/dev/listing", "w");
  FS.writeFile("/song.snd", bytes);
  try {
    program.callMain(["/song.snd"]);
  } catch (e) {
    if (status === null) throw e;
  }
  parts.push(Part(id, block.subarray(0, filled), drawer, status));
  const saved = new Blob(parts, {type: "text/plain"});
  const text = new TextDecoder("latin1");
  postMessage({id, type: "done", status, size, saved, stderr, preview: text.decode(preview),
               tail: text.decode(tail)});
}

// The page first hands over the program's WebAssembly and the port to the
// drawer, then one file after the other, and the bytes of a file it was
// asked to read.
onmessage = (start) => {
  const {wasm, port} = start.data, block = new Uint8Array(BLOCK);
  let queue = Promise.resolve();
  onmessage = (event) => {
    const {id, file, bytes} = event.data;
    if (bytes) {
      handed.get(id)(bytes);
      handed.delete(id);
      return;
    }
    queue = queue.then(() => List(file, id, wasm, port, block))
                 .catch((e) => postMessage({id, type: "failed", message: String(e)}));
  };
};
