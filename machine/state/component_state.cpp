// The state each component of the machine keeps in a state file: one StateIo per class, the
// same list of values for saving and loading. What a component computes again from its
// configuration (wiring, tables, host resources) is not kept.
#include "machine/chips/ay8910.h"
#include "machine/chips/cpu_chip_bridge.h"
#include "machine/chips/ipc.h"
#include "machine/chips/ipc_timing.h"
#include "machine/chips/zx8302.h"
#include "machine/console/console_accelerator.h"
#include "machine/display/display.h"
#include "machine/input/keyboard.h"
#include "machine/input/mouse_driver.h"
#include "machine/microdrives.h"
#include "machine/opd_registers.h"
#include "machine/sound/beep_sound.h"
#include "machine/sound/ipc_beep.h"
#include "machine/sound/machine_sound.h"
#include "machine/sound/mdv_sound.h"
#include "machine/sound/sampled_sound.h"
#include "machine/sound/sound_mixer.h"
#include "machine/speed_control.h"
#include "machine/state/state_archive.h"

namespace tarvel {


// ---- Chips ---------------------------------------------------------------------------------------

void CZX8302::StateIo(CStateArchive& ar) {
  // Saving and loading call the same Io sequence, so the order of these calls is the file's
  // layout; inserting or moving one changes the layout of every later value.
  ar.Io(baudCode_);
  ar.Io(mode_);
  ar.Io(clockOffset_);
  ar.Io(clockSet_);
  ar.Io(pending_);
  ar.Io(mask_);
  ar.Io(transmitBusy_);
  ar.Io(transmitEnd_);
  ar.Io(opdBitPeriod_);
  ar.Io(microdriveControl_);
  ar.Io(selectedDrive_);
  ar.Io(otherDriveReads_);
  // Checked after the values pass through, on saving and loading alike; a bad value is reported
  // through Fail and left as read.
  if (baudCode_ < 0 || baudCode_ > 7 || selectedDrive_ < 0 || selectedDrive_ > 8) ar.Fail("ZX8302 registers out of range");
}

void CCpuChipBridge::StateIo(CStateArchive& ar) {
  ar.Io(chipLevel_);
  ar.Io(levelSeven_);
  ar.Io(heldLevels_);
  // The level becomes the processor's interrupt level, which picks an exception vector.
  if (chipLevel_ < 0 || chipLevel_ > 7) {
    ar.Fail("an interrupt level out of range");
    // Reset to level 0 so that no out-of-range level reaches the processor even after the failure.
    chipLevel_ = 0;
  }
}

void CIPC::StateIo(CStateArchive& ar) {
  ar.Io(time_);
  ar.Io(script_, 4096);
  ar.Io(position_);
  // On loading the queue is first resized to the stored count of empty scripts, which the loop
  // below then fills in order.
  const uint32_t queued = ar.Count(queued_.size(), 256);
  if (ar.Loading()) queued_.assign(queued, Script());
  for (Script& script : queued_) ar.Io(script, 4096);
  ar.Io(waiting_);
  ar.Io(commandInProgress_);
  ar.Io(replyValid_);
  ar.Io(replyValidFrom_);
  ar.Io(nextSoundEvent_);
  ar.Io(beepFirstStep_);
  // The position may stand at the script's end (equal to its size) but not beyond it.
  if (position_ > script_.size()) ar.Fail("IPC timing state out of range");
}

void CAy8910::StateIo(CStateArchive& ar) {
  ar.Io(registers_);
  ar.Io(resetSequence_);
  ar.Io(envelopeSequence_);
  ar.Io(seenResetSequence_);
  ar.Io(seenEnvelopeSequence_);
  ar.Io(toneCounters_);
  ar.Io(toneOutputs_);
  ar.Io(noiseCounter_);
  ar.Io(noiseShift_);
  ar.Io(envelopeCounter_);
  ar.Io(envelopeStep_);
  ar.Io(envelopeRising_);
  ar.Io(envelopeHolding_);
  ar.Io(envelopeLevel_);
  ar.Io(chipSampleLeft_);
  ar.Io(chipSampleLevel_);
  ar.Io(dcInput_);
  ar.Io(dcOutput_);
}

void CQSound::StateIo(CStateArchive& ar) {
  chip_.StateIo(ar);
  ar.Io(resetPending_);
  ar.Io(control1_);
  ar.Io(control3_);
  ar.Io(data_);
  ar.Io(selectedRegister_);
  ar.Io(idleFrames_);
}

// ---- Sound ---------------------------------------------------------------------------------------

void CBeepRandom::StateIo(CStateArchive& ar) {
  ar.Io(state_);
  ar.Io(firstDraw_);
}

void CBandPassFilter::StateIo(CStateArchive& ar) {
  // Four history values for each element of memory_, in element order.
  for (Memory& memory : memory_) {
    ar.Io(memory.x1);
    ar.Io(memory.x2);
    ar.Io(memory.y1);
    ar.Io(memory.y2);
  }
}

void CIpcBeep::StateIo(CStateArchive& ar) {
  // The order of this list is the layout of the stored values; the unsigned fields follow as a
  // second group.
  for (int* value : {&pitch1_, &pitch2_, &step_, &wrap_, &randomMask_, &randomCost_, &fuzzyMask_, &fuzzyCost_,
                     &currentPitch_, &pitchAfterRandom_, &pitchInUse_, &wrapCounter_, &polarity_}) {
    ar.Io(*value);
  }
  for (uint32_t* value : {&interval_, &duration_, &durationCounter_, &intervalCounter_, &increment_}) ar.Io(*value);
  ar.Io(randomOn_);
  ar.Io(fuzzy_);
  ar.Io(finished_);
}

void CBeepGenerator::StateIo(CStateArchive& ar) {
  beep_.StateIo(ar);
  // Only a band-pass filter has state kept here; with any other filter nothing is stored for it.
  if (auto* filter = dynamic_cast<CBandPassFilter*>(filter_.get())) filter->StateIo(ar);
  ar.Io(samplesLeft_);
  ar.Io(fraction_);
  ar.Io(level_);
  ar.Io(quiet_);
}

void CBeepSound::StateIo(CStateArchive& ar) {
  ar.Io(sounding_);
  ar.Io(lastParameters_);
  // A presence flag comes first; when the loaded flag disagrees with this beep's generator,
  // loading fails and returns before the generator's values are read.
  bool generator = generator_ != nullptr;
  ar.Io(generator);
  if (generator != (generator_ != nullptr)) {
    ar.Fail("the beep's generator differs from the saved one");
    return;
  }
  if (generator_) generator_->StateIo(ar);
}

void CPolyphaseResampler::StateIo(CStateArchive& ar) {
  ar.Io(left_);
  ar.Io(right_);
  ar.Io(newest_);
  ar.Io(phase_);
  ar.Io(accumulator_);
  // newest_ must index a tap within a phase and phase_ one of the kInterpolation phases.
  if (newest_ < 0 || newest_ >= kTapsPerPhase || phase_ < 0 || phase_ >= kInterpolation) ar.Fail("resampler state out of range");
}

void CSampledSound::StateIo(CStateArchive& ar) {
  // On loading the ring buffers are allocated when the saved sound was installed, or freed when it
  // was not, so Bytes always has kRingFrames floats to fill.
  bool installed = Installed();
  ar.Io(installed);
  if (ar.Loading()) {
    if (installed && !left_) {
      left_ = std::make_unique<float[]>(kRingFrames);
      right_ = std::make_unique<float[]>(kRingFrames);
    }
    if (!installed) Free();
  }
  // An uninstalled sampled sound stores only its flag.
  if (!installed) return;
  ar.Bytes(left_.get(), kRingFrames * sizeof(float));
  ar.Bytes(right_.get(), kRingFrames * sizeof(float));
  ar.Io(write_);
  ar.Io(read_);
  ar.Io(playing_);
  ar.Io(stub_);
  ar.Io(smsq_);
  ar.Io(windowOpen_);
  ar.Io(windowLength_);
  resampler_.StateIo(ar);
  ar.Io(pending_);
  ar.Io(pendingCount_);
  ar.Io(pendingNext_);
  // The pending entries in use must fit in pending_, and the next one to play cannot lie past
  // them.
  if (pendingCount_ < 0 || pendingNext_ < 0 || pendingCount_ > static_cast<int>(pending_.size()) ||
      pendingNext_ > pendingCount_) {
    ar.Fail("sampled sound state out of range");
  }
}

void CMdvSound::StateIo(CStateArchive& ar) {
  ar.Io(pending_);
  ar.Io(sounding_);
  ar.IoEnum(phase_, Phase::StopClip);
  ar.Io(stopRequested_);
  ar.Io(position_);
  ar.Io(played_);
}

void CSoundMixer::StateIo(CStateArchive& ar) {
  // The frames already mixed for the audio device are not kept: playback resumes from the
  // restored machine's next tick.
  ar.Io(millisecondFrames_);
  ar.Io(framesRendered_);
}

void CMachineSound::StateIo(CStateArchive& ar) {
  random_.StateIo(ar);
  timingRandom_.StateIo(ar);
  beep_.StateIo(ar);
  timingBeep_.StateIo(ar);
  qsound_.StateIo(ar);
  // Whether the QSound provider is fitted sits between the chip and the sampled sound in the
  // layout.
  ar.Io(qsoundProvider_.fitted);
  sampled_.StateIo(ar);
  mdv_.StateIo(ar);
  mixer_.StateIo(ar);
}

// ---- Input ---------------------------------------------------------------------------------------

void COpdKeyboard::StateIo(CStateArchive& ar) {
  ar.Io(matrix_);
  ar.Io(queue_, 4096);
}

void CQlKeyboard::StateIo(CStateArchive& ar) {
  opd_.StateIo(ar);
  // Every slot of the fixed queue is stored, used or not; the read and write indexes tell which
  // are live.
  for (IpcKeyEntry& key : queue_) {
    ar.Io(key.modifiers);
    ar.Io(key.keyCode);
    ar.Io(key.word);
  }
  ar.Io(readIndex_);
  ar.Io(writeIndex_);
  ar.Io(keyHeld_);
  ar.Io(characterWord_);
  ar.Io(deadKeyPending_);
  ar.Io(scrollLockToggles_);
  ar.Io(dropped_);
  // Both indexes must lie in 0..kQueueSize - 1.
  if (readIndex_ < 0 || readIndex_ >= kQueueSize || writeIndex_ < 0 || writeIndex_ >= kQueueSize) {
    ar.Fail("keyboard queue out of range");
  }
}

void CMouseDriver::StateIo(CStateArchive& ar) {
  ar.Io(state_.x);
  ar.Io(state_.y);
  ar.Io(state_.overDisplay);
  ar.Io(state_.movedSincePoll);
  ar.Io(state_.movedSinceRead);
  ar.Io(state_.leftButton);
  ar.Io(state_.rightButton);
  ar.Io(state_.tracking);
  ar.Io(installed_);
  ar.Io(cursorHidden_);
  ar.Io(qlPointerShown_);
  ar.Io(record_);
  ar.Io(recordIsPointer_);
  bool hasSetting = lastSetting_.has_value();
  // An empty optional is stored as a false flag with the value 0.
  int32_t setting = lastSetting_.value_or(0);
  ar.Io(hasSetting);
  ar.Io(setting);
  if (ar.Loading()) lastSetting_ = hasSetting ? std::optional<int32_t>(setting) : std::nullopt;
  ar.Io(installCalls_);
  ar.Io(pollCalls_);
}

void COpdRegisters::StateIo(CStateArchive& ar) {
  ar.Io(readyReads_);
  ar.Io(phase_);
}

void CMicrodrives::StateIo(CStateArchive& ar) {
  ar.Io(selected_);
  if (selected_ < 0 || selected_ > 8) ar.Fail("microdrive selection out of range");
}

// ---- Display, speed, console -----------------------------------------------------------------------

void CQlDisplay::StateIo(CStateArchive& ar) {
  // The register values pass through copies; on loading they are applied through the registers
  // below, never written to the members directly.
  uint8_t control = control_;
  bool mode8 = mode8_, second = second_screen_, bit6 = bit6_;
  int type = type_;
  ar.Io(control);
  ar.Io(mode8);
  ar.Io(second);
  ar.Io(bit6);
  ar.Io(type);
  ar.Io(frame_copy_, 1 << 20);
  ar.Io(previous_written_, 1 << 20);
  ar.Io(beam_flash_on_);
  ar.Io(beam_held_);
  // Saving ends here; the rest checks and applies the loaded values.
  if (!ar.Loading()) return;
  // The "QL" speed copies are either not made yet or of the screen's size.
  const bool copyFits = frame_copy_.empty() || frame_copy_.size() == kScreenBytes;
  // One entry per 4 KB block of the screen, kScreenBytes / 0x1000 entries in all.
  const bool writtenFits = previous_written_.empty() || previous_written_.size() == kScreenBytes / 0x1000;  // 4 KB blocks
  if (!copyFits || !writtenFits) {
    ar.Fail("the display's copies have the wrong size");
    // Clearing both copies leaves them empty, a state that passes this check.
    frame_copy_.clear();
    previous_written_.clear();
    return;
  }
  // After any earlier failure the registers are left untouched.
  if (!ar.Ok()) return;
  // Through the registers, so that the tables, the screen pages and a card's buffer follow: the
  // mode latched while the picture was on, then the control byte as it was written last.
  if (type != type_ && !SelectCardMode(type)) {
    ar.Fail("display mode out of range");
    return;
  }
  WriteDisplayControl(static_cast<uint8_t>((mode8 ? kControlMode8 : 0) | (bit6 ? kControlBit6 : 0) |
                                           (second ? kControlSecondScreen : 0)));
  WriteDisplayControl(control);
  full_pending_ = true;
}

void CAutoSpeed::StateIo(CStateArchive& ar) {
  ar.Io(full_speed_wanted_);
  ar.Io(armed_);
  ar.Io(changed_);
}

void CSpeedControl::StateIo(CStateArchive& ar) {
  ar.IoEnum(speed_, Speed::GoldCard);
  ar.Io(rate_index_);
  ar.Io(automatic_);
  ar.Io(opd_machine_);
  ar.Io(end_slice_);
  // The derived values are restored as saved instead of recomputed, so the budget goes on from the
  // point where it was saved.
  ar.Io(units_per_second_);
  ar.Io(slice_maximum_);
  ar.Io(refill_per_tick_);
  ar.Io(budget_);
  ar.Io(tick_count_);
  // PeriodMs indexes kInterruptRates[rate_index_ - 1], so the index must lie in 1..4.
  if (rate_index_ < 1 || rate_index_ > static_cast<int>(std::size(kInterruptRates))) ar.Fail("interrupt rate out of range");
}

void CConsoleAccelerator::StateIo(CStateArchive& ar) {
  ar.Io(romVersionU_);
  ar.Io(trapHandOver_);
  ar.Io(served_);
}

}  // namespace tarvel
