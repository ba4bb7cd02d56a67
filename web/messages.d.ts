// What the page and its workers hand each other: the programs' worker's jobs
// and their values, and the sound worker's requests and answers.

// A job for the programs' worker: what to run on which song, by its kind:
// "list" the start and end of its listing, "save" the whole listing and
// "midi" its MIDI file at a rate (each into memory; or written as it is made
// into `storedAs`, a file of the page's own on disk, or, `inParts`, handed
// over a part at a time), "draw" its piano roll, "fault" where a damaged song
// breaks, "summary" its row in the table of songs.
type JobKind = keyof JobValues;
interface TaskArguments {
  list: {};
  save: ToDisk;
  // channels: bit N for channel N, as qmarch-midi's -c keeps them
  // mostBytes: the largest file to make in memory; a larger one is not made
  midi: {ticksPerSecond: number; channels: number; loops: number; mostBytes: number} & ToDisk;
  draw: {};
  fault: {};
  summary: {};
}
type ToDisk = {storedAs?: string; inParts?: boolean};
type Task<K extends JobKind> = {kind: K; file: File; name: string} & TaskArguments[K];
// bytes: the whole file, read by the page if it is small
// pageReads: the page has read a file that a worker could not: here no
// worker may read a chosen file, and need not try
type Posted = Task<JobKind> & {id: number; module: WebAssembly.Module; bytes?: ArrayBuffer; pageReads?: true};

// A worker's answers, each naming its job: its progress, the next part of
// what it makes, its value or why it failed; or, where a worker may not read
// a chosen file itself, a request that the page read it from `atBytes` up
// to `endBytes`.
type Answer =
  | {id: number; type: "progress"; sizeBytes: number}
  | {id: number; type: "part"; bytes: Uint8Array}
  | {id: number; type: "done"; value: JobValues[JobKind]}
  | {id: number; type: "failed"; message: string}
  | {id: number; type: "read"; atBytes: number; endBytes: number};
// The page's replies: to "read", the bytes from `atBytes` or why not; to
// "part", once the part is written, its memory given back for the next, or
// why not.
type Handed =
  | {id: number; type: "bytes"; atBytes: number; bytes: ArrayBuffer}
  | {id: number; type: "unreadable"; atBytes: number; message: string}
  | {id: number; type: "written"; bytes: ArrayBuffer}
  | {id: number; type: "unwritten"; message: string};

// A job's value, by its kind.
interface JobValues {
  list: Listed;
  // empty when written to disk
  save: Blob;
  midi: Made;
  draw: Roll;
  fault: Fault | null;
  summary: Summary;
}
// A song's row in the table of songs: how it ended (0 read to its proper
// end, 1 damaged, 2 not a song), its counts, where its fault was met (0 for
// none), the most its files can take, and, for a damaged song, the
// listing's last line.
interface Summary {
  ended: 0 | 1 | 2;
  events: number;
  notes: number;
  channels: number;
  lengthTicks: number;
  leftOut: number;
  faultOffsetBytes: number;
  // the most bytes its listing, and its MIDI file of one pass, can take
  listingMostBytes: number;
  midiMostBytes: number;
  lastLine: string;
}
// Where a damaged song breaks, as the decoder read it: the offset where the
// fault was met, the bytes around it from `firstBytes` on, and the offset
// where each event among them starts, the faulty one's last.
interface Fault {
  offsetBytes: number;
  firstBytes: number;
  bytes: number[];
  eventStarts: number[];
}
// A listing's start and its last line, to show, its size, how the program
// ended, and the most bytes the song's MIDI file of one pass can take.
interface Listed {
  status: number;
  sizeBytes: number;
  midiMostBytes: number;
  stderr: string;
  preview: string;
  tail: string;
}
// A MIDI file as qmarch-midi wrote it (a small one as its bytes; empty when
// written to disk), and what it said; or, past the most bytes asked for,
// none, and tooLarge.
interface Made {
  status: number;
  stderr: string;
  file: Blob | Uint8Array;
  tooLarge?: true;
}
// A song's piano roll: none for a song without notes.
type Roll = NoNotes | PianoRoll;
interface NoNotes {
  drawn: false;
  lengthTicks: number;
}
interface PianoRoll {
  drawn: true;
  lengthTicks: number;
  notes: number;
  // The channels that play a note, in order.
  channels: number[];
  lowNote: number;
  highNote: number;
  // The notes from lowNote up, a row of widthColumns cells each, a cell the
  // channel (plus one) of the last note there, 0 for none; `columns` of
  // them used, each standing for spanTicks / columns ticks.
  grid: Uint8Array;
  widthColumns: number;
  columns: number;
  // The ticks the picture's width stands for.
  spanTicks: number;
  // The song stopped at a fault.
  stopped: boolean;
  // Each channel's programs, by its number, in the order it first sets them.
  programs: number[][];
}

// What the page asks of the sound worker, each with an id that its answer
// names: "bank" the SoundFont to render with, "open" a song to render (the
// song is then known by this message's id), "more" its next block, "rate" its
// rate from the next block on, "heard" the channels that feed its effects
// from the next block on, "close" the end of it. A song opened with channels
// gives a pair of them for each channel listed, and one of its reverb and
// chorus if they are on; with stems as well, WAV frames of each channel
// listed, dry; without channels, its WAV frames. It plays `passes` times
// through (Infinity: until closed), then fades for `fadeSeconds`.
type SoundRequest =
  | {type: "bank"; bytes: ArrayBuffer}
  | {type: "open"; midi: ArrayBuffer; ticksPerSecond: number; fromTick: number; passes: number;
     fadeSeconds: number; effects: boolean; channels: number[] | null; stems: boolean}
  | {type: "more"; song: number; frames: number}
  | {type: "rate"; song: number; ticksPerSecond: number}
  | {type: "heard"; song: number; heardChannels: number}
  | {type: "close"; song: number};
type SoundPosted = SoundRequest & {id: number};
// A block of a song: the tick it starts at and its rate, its length, whether
// the song and its release have ended with it; its channels' pairs (its
// effects' last, if on), its WAV frames, or each channel's.
interface SoundBlock {
  startTick: number;
  ticksPerSecond: number;
  frames: number;
  ended: boolean;
  pairs: Float32Array[][];
  wav?: ArrayBuffer;
  wavs?: ArrayBuffer[];
}
// An instrument of a SoundFont: its bank (MSB), its program, whether it is a
// drum kit, and its name.
interface Preset {
  bank: number;
  program: number;
  drums: boolean;
  name: string;
}
type SoundAnswer =
  | {id: number; type: "bank"; instruments: number; presets: Preset[]}
  | {id: number; type: "opened"}
  | {id: number; type: "block"; block: SoundBlock}
  | {id: number; type: "failed"; message: string};

// What the page asks of the FLAC worker, each with an id that its answer
// names: "start" a song's stream, titled, "encode" its next part of sound
// (16-bit samples, left and right in turn), "finish" it, "drop" it. Each part
// encoded gives back the frames made of it; the finish, the last frames and
// the stream's metadata, which comes first in the file.
type FlacRequest =
  | {type: "start"; title: string}
  | {type: "encode"; pcm: ArrayBuffer}
  | {type: "finish"}
  | {type: "drop"};
type FlacPosted = FlacRequest & {id: number};
type FlacAnswer =
  | {id: number; type: "started"}
  | {id: number; type: "encoded"; frames: ArrayBuffer}
  | {id: number; type: "finished"; head: ArrayBuffer; frames: ArrayBuffer}
  | {id: number; type: "failed"; message: string};
