"use strict";
// What both workers share: each follows the programs (Qmarch, qmarch and
// qmarch-midi compiled by emscripten into one module) and this in one
// script. The page first hands over the module's WebAssembly, then one job
// after the other, and the bytes of any song it was asked to read, or why it
// could not.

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
    const answer = await new Promise((resolve) => handed.set(id, resolve));
    if (answer.unreadable) throw new Error(answer.unreadable);
    return new Uint8Array(answer.bytes);
  }
}

// A chosen file as a device the program reads like a file: each read is
// served from a slice of the file, read when the program comes to it, so that
// a song of any size takes the same memory, in few reads.
function SongDevice(FS, file) {
  const SLICE = 4 << 20, reader = new FileReaderSync();
  let at = 0, slice = new Uint8Array(0);
  return {
    open() {}, close() {},
    llseek(stream, offset, whence) {
      const position = [offset, stream.position + offset, file.size + offset][whence];
      if (!(position >= 0)) throw new FS.ErrnoError(28);   // EINVAL
      return position;
    },
    read(stream, buffer, offset, length, position) {
      if (position < at || position >= at + slice.length) {
        at = position;
        slice = new Uint8Array(reader.readAsArrayBuffer(file.slice(at, at + SLICE)));
      }
      const n = Math.max(0, Math.min(length, at + slice.length - position));
      buffer.set(slice.subarray(position - at, position - at + n), offset);
      return n;
    },
  };
}

// Runs a program, "qmarch" or "qmarch-midi", on a song, in a fresh instance
// (each run ends with an exit), and hands each chunk it writes to standard
// output to `write`. The song is a file of its own name in the instance's
// working folder, so that what the program says names it: a File, read in
// slices as the program asks for them, or bytes handed over, read from
// memory. `start(instance, name)` starts the run and gives what it returns.
// Gives the exit status, and what the program wrote to standard error.
async function Run(thisProgram, wasmBinary, song, name, write, start) {
  let status = null, stderr = "";
  const program = await Qmarch({
    thisProgram,
    wasmBinary,
    print: () => {},
    printErr: (text) => { stderr += text + "\n"; },
    onExit: (code) => { status = code; },
  });
  const FS = program.FS, output = FS.makedev(64, 0);
  FS.registerDevice(output, {
    open() {}, close() {}, read() { return 0; },
    write(stream, heap, offset, length) {
      write(new Uint8Array(heap.buffer, heap.byteOffset + offset, length));
      return length;
    },
  });
  FS.mkdev("/dev/output", output);
  // Standard output, descriptor 1, becomes the output device: a file opened
  // takes the lowest free descriptor.
  FS.close(FS.getStream(1));
  FS.open("/dev/output", "w");
  FS.mkdir("/songs");
  FS.chdir("/songs");
  if (song instanceof Uint8Array) {
    FS.writeFile(name, song);
  } else {
    const device = FS.makedev(64, 1);
    FS.registerDevice(device, SongDevice(FS, song));
    FS.mkdev(name, device);
  }
  try {
    const value = start(program, name);
    if (status === null) status = value;
  } catch (e) {
    if (status === null) throw e;
  }
  return {status, stderr};
}

// Takes the jobs as they come, one at a time; a job that fails is reported
// through `failed`, with the job.
function Serve(job, failed) {
  onmessage = (start) => {
    const {wasm} = start.data;
    let queue = Promise.resolve();
    onmessage = (event) => {
      const m = event.data;
      if (m.bytes || m.unreadable) {
        handed.get(m.id)(m);
        handed.delete(m.id);
        return;
      }
      queue = queue.then(() => job(wasm, m)).catch((e) => failed(m, String(e)));
    };
  };
}
