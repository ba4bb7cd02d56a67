// Play, Pause and Stop: one song at a time, from its MIDI file, with a
// playhead over its piano roll, from where its start was put. The song plays
// through the SoundFont chosen, or else the sketch synthesizer, at the page's
// rate of the moment.
import {element, say, words} from "./dom.js";
import {Dropped} from "./jobs.js";
import {midiAt} from "./saving.js";
import {createSoundScore} from "./sound.js";
import {createScore} from "./synth.js";
import {change, showTrouble} from "./view.js";

/** @typedef {import("./view.js").View} View */

/**
 * A song playing or paused: its view, its audio context, its score once its
 * MIDI file is there, and the timer that moves it on.
 * @typedef {object} Playing
 * @property {View} view
 * @property {AudioContext} ctx
 * @property {boolean} scheduling     handing events to the synth
 * @property {boolean} paused         paused by the user, whether or not its
 *   context has started running yet
 * @property {import("./synth.js").Score} [score]
 * @property {ReturnType<typeof setInterval>} [timer]
 */

/**
 * The page's player.
 * @typedef {object} Player
 * @property {(view: View) => Promise<void>} playOrPause
 *   plays a song from its start, stopping the one playing, or pauses and
 *   resumes the one playing
 * @property {() => void} stop
 * @property {(view: View) => void} stopIfPlaying  stops the song if it is the one playing
 * @property {(ticksPerSecond: number) => void} setTicksPerSecond  the rate of the song playing
 * @property {(view: View) => void} setHeard  the song's channels heard, if it is the one playing
 * @property {(view: View) => void} moved
 *   a song's start moved: the song playing plays on from there, one paused stops
 */

/**
 * Puts the playhead at a tick of the picture.
 * @param {View} view @param {number} tick
 */
function place(view, tick) {
  if (!view.playhead) return;
  view.playhead.style.left = `${Math.min(100, tick / view.spanTicks * 100)}%`;
  view.playhead.classList.toggle("placed", view.fromTick > 0);
}

/**
 * The control of where a song plays from: a slider under its piano roll,
 * in ticks, moved by the arrow keys, and moved to where the picture is
 * clicked.
 * @param {View} view @param {HTMLCanvasElement} canvas @param {number} lengthTicks @param {Player} player
 * @returns {HTMLElement}
 */
export function createStart(view, canvas, lengthTicks, player) {
  // As wide as the picture, whose width stands for spanTicks.
  const start = view.start = element("input", {type: "range", className: "start", min: "0", max: String(view.spanTicks),
                                                step: String(Math.max(1, Math.round(lengthTicks / 100))), value: "0",
                                                ariaLabel: `Where ${view.name} plays from`});
  /** @param {number} tick */
  const moveTo = (tick) => {
    view.fromTick = Math.max(0, Math.min(lengthTicks, Math.round(tick)));
    start.value = String(view.fromTick);
    start.setAttribute("aria-valuetext", `tick ${view.fromTick} of ${lengthTicks}`);
    place(view, view.fromTick);
    player.moved(view);
    say(`${view.name}: plays from tick ${view.fromTick} of ${lengthTicks}.`);
  };
  start.setAttribute("aria-valuetext", `tick 0 of ${lengthTicks}`);
  start.addEventListener("input", () => moveTo(start.valueAsNumber));
  canvas.addEventListener("click", (event) => {
    const box = canvas.getBoundingClientRect();
    moveTo((event.clientX - box.left) / box.width * view.spanTicks);
  });
  return element("label", {className: "from"}, "Play from: ", start);
}

/**
 * What the player needs of the page: the maker and the rate, and the
 * SoundFont chosen.
 * @typedef {import("./saving.js").Maker & {soundFont: () => import("./soundfont.js").Chosen | null}} PlayerWork
 */

/** @param {PlayerWork} work @returns {Player} */
export function createPlayer(work) {
  /** @type {Playing | null} */
  let playing = null;

  // Shows a song as playing ("true"), paused ("paused") or stopped (null).
  /** @param {View} view @param {"true" | "paused" | null} state */
  function show(view, state) {
    const {section} = view;
    const play = /** @type {HTMLButtonElement} */ (section.querySelector("button.play"));
    const stopButton = /** @type {HTMLButtonElement} */ (section.querySelector("button.stop"));
    change(view, {playing: state});
    play.textContent = state === "true" ? "Pause" : "Play";
    // The focus leaves Stop as it is disabled; it goes back to Play.
    if (!state && document.activeElement === stopButton) play.focus();
    stopButton.disabled = !state;
    if (!state) place(view, view.fromTick);
    say(`${view.name}: ${state === "true" ? "playing" : state === "paused" ? "paused" : "stopped"}.`);
  }

  // Moves the playhead, and keeps a second of the song handed to the synth
  // ahead of what sounds; a while after its last note has ended, the song
  // stops. A timer, not animation frames, which a browser may stop giving a
  // page that is not drawn. A paused context's clock may still move a little
  // in WebKit: the playhead stays.
  /** @param {Playing} now @param {import("./synth.js").Score} score */
  async function step(now, score) {
    const {view, ctx} = now;
    if (ctx.state === "running") place(view, score.tickAt(ctx.currentTime));
    if (now.scheduling) return;
    now.scheduling = true;
    try {
      await score.scheduleUntil(ctx.currentTime + 1);
    } catch (e) {
      if (playing !== now) return;
      stop();
      showTrouble(view, `Could not play ${view.name}: ${words(e)}`);
      return;
    }
    now.scheduling = false;
    if (score.lateBlocks !== view.lateBlocks) change(view, {lateBlocks: score.lateBlocks});
    if (playing === now && ctx.currentTime > score.endSeconds + 0.5) stop();
  }

  function stop() {
    if (!playing) return;
    const {view, ctx, timer, score} = playing;
    playing = null;
    clearInterval(timer);
    score?.close();
    ctx.close();
    show(view, null);
  }

  return {
    // The audio context is made at the click, which lets it sound.
    async playOrPause(view) {
      // A context starts running a moment after it is made: what a user
      // asks for follows what the page has shown, not the context's state.
      if (playing?.view === view) {
        const now = playing, pausing = !now.paused;
        now.paused = pausing;
        await (pausing ? now.ctx.suspend() : now.ctx.resume());
        if (playing === now) show(view, pausing ? "paused" : "true");
        return;
      }
      stop();
      /** @type {Playing} */
      const now = playing = {view, ctx: new AudioContext(), scheduling: false, paused: false};
      show(view, "true");
      // Any rate's file of every channel will do: the score goes by its
      // ticks, at the rate of the moment, and mutes the channels not heard.
      const ticksPerSecond = work.ticksPerSecond();
      /** @type {Blob} */
      let file;
      try {
        const every = [...view.made.values()].find((made) => made.channels === "");
        file = await (every ? every.file : midiAt(view, ticksPerSecond, "", work));
      } catch (e) {
        if (playing === now) stop();
        if (!(e instanceof Dropped)) showTrouble(view, words(e));
        return;
      }
      if (playing !== now) return;   // stopped while its file was made
      const chosen = work.soundFont(), startSeconds = now.ctx.currentTime + 0.1;
      const score = now.score = chosen && view.painted
        ? createSoundScore(now.ctx, chosen.sound, file, work.ticksPerSecond(), startSeconds, view.fromTick,
                           view.painted.roll.channels)
        : createScore(now.ctx, file, work.ticksPerSecond(), startSeconds, view.fromTick);
      score.setHeard(now.ctx.currentTime, view.heardChannels);
      now.timer = setInterval(() => step(now, score), 50);
      step(now, score);
    },
    stop,
    stopIfPlaying(view) {
      if (playing?.view === view) stop();
    },
    setTicksPerSecond(ticksPerSecond) {
      playing?.score?.setTicksPerSecond(playing.ctx.currentTime, ticksPerSecond);
    },
    moved(view) {
      if (playing?.view !== view) return;
      const {paused} = playing;
      stop();
      if (!paused) this.playOrPause(view);
    },
    setHeard(view) {
      if (playing?.view === view) playing.score?.setHeard(playing.ctx.currentTime, view.heardChannels);
    },
  };
}
