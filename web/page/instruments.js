// What a channel plays, by name: the instrument its first program change
// selects, in the SoundFont in use (its preset of that program, in bank 0
// or else any bank; on channel 9, its drum kit) or, with the sketch, by
// General MIDI's names, channel 9 being drums; and how many other programs
// the channel changes to.

/** General MIDI's instruments, by program. */
const GENERAL_MIDI = [
  "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano", "Electric Piano 1",
  "Electric Piano 2", "Harpsichord", "Clavi", "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba",
  "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
  "Reed Organ", "Accordion", "Harmonica", "Tango Accordion", "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)",
  "Electric Guitar (jazz)", "Electric Guitar (clean)", "Electric Guitar (muted)", "Overdriven Guitar",
  "Distortion Guitar", "Guitar harmonics", "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)",
  "Fretless Bass", "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello",
  "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1",
  "String Ensemble 2", "SynthStrings 1", "SynthStrings 2", "Choir Aahs", "Voice Oohs", "Synth Voice",
  "Orchestra Hit", "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "SynthBrass 1",
  "SynthBrass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon",
  "Clarinet", "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
  "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
  "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)", "Pad 1 (new age)", "Pad 2 (warm)",
  "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
  "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)", "FX 6 (goblins)",
  "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai",
  "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
  "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
  "Gunshot",
];
const PERCUSSION = 9;

/**
 * The name of a program on a channel.
 * @param {number} channel @param {number} program @param {Preset[] | null} presets  of the SoundFont in use
 */
function programName(channel, program, presets) {
  const drums = channel === PERCUSSION;
  if (presets) {
    const kind = presets.filter((preset) => preset.drums === drums);
    const found = kind.find((preset) => preset.program === program && (drums || preset.bank === 0)) ??
                  kind.find((preset) => preset.program === program) ?? (drums ? kind[0] : undefined);
    if (found) return found.name;
  }
  return drums ? "drums" : GENERAL_MIDI[program] ?? `program ${program}`;
}

/**
 * What a channel plays, from its programs in the order it first sets them:
 * empty where it sets none.
 * @param {number} channel @param {number[]} programs @param {Preset[] | null} presets
 */
export function instrumentOf(channel, programs, presets) {
  if (programs.length === 0) return channel === PERCUSSION ? programName(channel, 0, presets) : "";
  const more = programs.length - 1;
  return programName(channel, programs[0], presets) + (more > 0 ? ` and ${more} more` : "");
}
