// Play, Pause and Stop: one song at a time, from its MIDI file of every
// channel, with a playhead over its piano roll, from where its start was put.
// The song plays through the SoundFont chosen, with its reverb and chorus if
// they are on, or else the sketch, at the page's rate of the moment, the
// channels not heard silent; a new rate and a change of the channels heard
// are heard at once. It plays through as many times as Loops says, then
// fades as Fade says, or loops for ever until it is stopped, as the options
// were when Play was pressed; the playhead starts again at each pass, which
// the picture names.
import {element, say, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {loopsToPlay} from "./saving.js";
import {createSoundScore} from "./sound.js";
import {createScore} from "./synth.js";

/** @typedef {import("./result.js").Result} Result */
/** @typedef {"playing" | "paused" | null} PlayState */

/**
 * A song as the player plays it: its result, its MIDI file of every channel,
 * where it plays from, the channels that play its notes (which the SoundFont
 * renders), and what its controls show.
 * @typedef {object} Playable
 * @property {Result} result
 * @property {(loops: number) => Promise<Blob>} file  played through `loops` times
 * @property {() => number} fromTick
 * @property {number[]} channels
 * @property {(state: PlayState) => void} show
 * @property {(tick: number, passes: number) => void} place
 *   the playhead, at a tick counted from the first pass's start, of `passes`
 */

/**
 * The page's player.
 * @typedef {object} Player
 * @property {(song: Playable) => Promise<void>} playOrPause
 *   plays a song from its start, stopping the one playing, or pauses and
 *   resumes the one playing
 * @property {() => void} stop
 * @property {(result: Result) => void} stopIfPlaying  stops the song if it is the one playing
 * @property {(song: Playable) => void} heardChanged  the song's channels heard, if it is the one playing
 * @property {(song: Playable) => void} moved
 *   a song's start moved: the song playing plays on from there, one paused stops
 */

/**
 * A song playing or paused: its audio context, its score once its MIDI file
 * is there, and the timer that moves it on.
 * @typedef {object} Playing
 * @property {Playable} song
 * @property {AudioContext} ctx
 * @property {boolean} scheduling     handing events to the synth
 * @property {boolean} paused         paused by the user, whether or not its
 *   context has started running yet
 * @property {number} lateBlocks      as its result shows them
 * @property {number} passes          how many times it plays through
 * @property {import("./synth.js").Score} [score]
 * @property {ReturnType<typeof setInterval>} [timer]
 */

/**
 * What the player needs of the page: the rate, the SoundFont chosen, and the
 * options of loops and effects.
 * @param {{rate: import("./rate.js").Rate, soundFonts: import("./soundfont.js").SoundFontChoice,
 *   soundOptions: import("./sound-options.js").SoundOptions}} work
 * @returns {Player}
 */
export function createPlayer({rate, soundFonts, soundOptions}) {
  /** @type {Playing | null} */
  let playing = null;

  // Moves the playhead, and keeps a second of the song handed to the synth
  // ahead of what sounds; a while after its last note has ended, the song
  // stops. A timer, not animation frames, which a browser may stop giving a
  // page that is not drawn. A paused context's clock may still move a little
  // in WebKit: the playhead stays.
  /** @param {Playing} thisPlay @param {import("./synth.js").Score} score */
  async function step(thisPlay, score) {
    const {song, ctx} = thisPlay;
    if (ctx.state === "running") song.place(score.tickAt(ctx.currentTime), thisPlay.passes);
    if (thisPlay.scheduling) return;
    thisPlay.scheduling = true;
    try {
      await score.scheduleUntil(ctx.currentTime + 1);
    } catch (e) {
      if (playing !== thisPlay) return;
      stop();
      song.result.showTrouble(`Could not play ${song.result.name}: ${words(e)}`);
      return;
    }
    thisPlay.scheduling = false;
    if (score.lateBlocks !== thisPlay.lateBlocks) song.result.show({lateBlocks: thisPlay.lateBlocks = score.lateBlocks});
    if (playing === thisPlay && ctx.currentTime > score.endSeconds + 0.5) stop();
  }

  function stop() {
    if (!playing) return;
    const {song, ctx, timer, score} = playing;
    playing = null;
    clearInterval(timer);
    score?.close();
    ctx.close();
    song.show(null);
  }

  // Any rate's file of every channel will do: the score goes by its ticks,
  // at the rate of the moment, and mutes the channels not heard.
  /** @param {Playable} song */
  async function play(song) {
    stop();
    const forever = soundOptions.forever(), passes = forever ? Infinity : soundOptions.loops();
    const fadeSeconds = forever ? 0 : soundOptions.fadeSeconds();
    /** @type {Playing} */
    const thisPlay = playing = {song, ctx: new AudioContext(), scheduling: false, paused: false, lateBlocks: -1,
                                passes};
    song.show("playing");
    /** @type {Blob} */
    let file;
    try {
      file = await song.file(loopsToPlay({passes, fadeSeconds}));
    } catch (e) {
      if (playing === thisPlay) stop();
      if (!(e instanceof Dropped)) song.result.showTrouble(words(e));
      return;
    }
    if (playing !== thisPlay) return;   // stopped while its file was made
    const chosen = soundFonts.current();
    const start = {file, ticksPerSecond: rate.ticksPerSecond(), startSeconds: thisPlay.ctx.currentTime + 0.1,
                   fromTick: song.fromTick(), passes, fadeSeconds};
    const score = thisPlay.score = chosen
      ? createSoundScore(thisPlay.ctx, {...start, sound: chosen.sound, channels: song.channels,
                                        effects: soundOptions.effects()})
      : createScore(thisPlay.ctx, file, start);
    score.setHeard(thisPlay.ctx.currentTime, song.result.heardChannels());
    thisPlay.timer = setInterval(() => step(thisPlay, score), 50);
    step(thisPlay, score);
  }

  rate.listen(() => playing?.score?.setTicksPerSecond(playing.ctx.currentTime, rate.ticksPerSecond()));

  return {
    // The audio context is made at the click, which lets it sound. A context
    // starts running a moment after it is made: what a user asks for follows
    // what the page has shown, not the context's state.
    async playOrPause(song) {
      if (playing?.song !== song) return play(song);
      const thisPlay = playing, pausing = !thisPlay.paused;
      thisPlay.paused = pausing;
      await (pausing ? thisPlay.ctx.suspend() : thisPlay.ctx.resume());
      if (playing === thisPlay) song.show(pausing ? "paused" : "playing");
    },
    stop,
    stopIfPlaying(result) {
      if (playing?.song.result === result) stop();
    },
    heardChanged(song) {
      if (playing?.song === song) playing.score?.setHeard(playing.ctx.currentTime, song.result.heardChannels());
    },
    moved(song) {
      if (playing?.song !== song) return;
      const {paused} = playing;
      stop();
      if (!paused) play(song);
    },
  };
}

/**
 * A result's Play and Stop, the playhead over its picture, and where it
 * plays from: a slider under the picture, in ticks, moved by the arrow keys,
 * and moved to where the picture is clicked. The picture's width stands for
 * `spanTicks`.
 * @param {Result} result
 * @param {{canvas: HTMLCanvasElement, roll: PianoRoll, midiFiles: import("./saving.js").MidiFiles}} picture
 * @param {Player} player
 * @returns {{play: HTMLButtonElement, stop: HTMLButtonElement, playhead: HTMLElement, pass: HTMLElement,
 *   from: HTMLElement}}
 */
export function createPlayControls(result, {canvas, roll, midiFiles}, player) {
  const {lengthTicks, spanTicks} = roll;
  let fromTick = 0, passShown = 0;
  const playhead = element("div", {className: "playhead"});
  // Where each pass starts, named as it starts: the picture's left edge.
  const pass = element("div", {className: "pass", hidden: true});
  const play = element("button", {type: "button", className: "play"}, "Play");
  const stop = element("button", {type: "button", className: "stop", disabled: true}, "Stop");
  // As wide as the picture.
  const start = element("input", {type: "range", className: "start", min: "0", max: String(spanTicks),
                                  step: String(Math.max(1, Math.round(lengthTicks / 100))), value: "0",
                                  ariaLabel: `Where ${result.name} plays from`});
  start.setAttribute("aria-valuetext", `tick 0 of ${lengthTicks}`);

  // A pass ends at the tick its next starts: the end of the last is the
  // end of that pass, not a pass of its own.
  /** @param {number} tick @param {number} passes */
  const place = (tick, passes = 1) => {
    const index = lengthTicks > 0 ? Math.max(0, Math.min(passes - 1, Math.ceil(tick / lengthTicks) - 1)) : 0;
    playhead.style.left = `${Math.min(100, (tick - index * lengthTicks) / spanTicks * 100)}%`;
    playhead.classList.toggle("placed", fromTick > 0);
    if (index + 1 === passShown || passes === 1) return;
    passShown = index + 1;
    pass.hidden = false;
    pass.textContent = passes === Infinity ? `pass ${passShown}` : `pass ${passShown} of ${passes}`;
    result.show({pass: passShown});
  };

  /** @type {Playable} */
  const song = {
    result, channels: roll.channels, place,
    file: (loops) => midiFiles.everyChannel(loops),
    fromTick: () => fromTick,
    show(state) {
      result.show({playing: state});
      play.textContent = state === "playing" ? "Pause" : "Play";
      // The focus leaves Stop as it is disabled; it goes back to Play.
      if (!state && document.activeElement === stop) play.focus();
      stop.disabled = !state;
      if (!state) {
        passShown = 0;
        pass.hidden = true;
        result.show({pass: null});
        place(fromTick);
      }
      say(`${result.name}: ${state === "playing" ? "playing" : state === "paused" ? "paused" : "stopped"}.`);
    },
  };

  /** @param {number} tick */
  const moveTo = (tick) => {
    fromTick = Math.max(0, Math.min(lengthTicks, Math.round(tick)));
    start.value = String(fromTick);
    start.setAttribute("aria-valuetext", `tick ${fromTick} of ${lengthTicks}`);
    place(fromTick);
    player.moved(song);
    say(`${result.name}: plays from tick ${fromTick} of ${lengthTicks}.`);
  };
  start.addEventListener("input", () => moveTo(start.valueAsNumber));
  canvas.addEventListener("click", (event) => {
    const box = canvas.getBoundingClientRect();
    moveTo((event.clientX - box.left) / box.width * spanTicks);
  });
  play.addEventListener("click", () => player.playOrPause(song));
  stop.addEventListener("click", () => player.stop());
  result.onChannels(() => player.heardChanged(song));
  return {play, stop, playhead, pass, from: element("label", {className: "from"}, "Play from: ", start)};
}
