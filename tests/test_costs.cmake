# Rough costs (seconds under the sanitizers, measured on a busy 2-core machine) of the long
# cases, read by ctest after the discovered tests: ctest -j starts the dearest first, so that
# they run beside each other and the short cases fill the gaps, instead of one of them starting
# last. Once the names have run, ctest's own timing history takes over. Names that do not exist
# (material missing, a program not built) are ignored.
set(_costs
  WindowEndToEnd.StatesAreSavedAndLoadedFromTheMenuAndTheQuickKeys 12
  File/SaveStateHostFile.AFileOpenForWritingIsFinishedAfterTheRestore/Deleted 13
  File/SaveStateHostFile.AFileOpenForWritingIsFinishedAfterTheRestore/Kept 7
  Roms/SaveStateDeterminism.ARestoredRunGoesOnAsTheUninterruptedOne/JsFull 5
  Roms/SaveStateDeterminism.ARestoredRunGoesOnAsTheUninterruptedOne/MinervaFull 5
  SaveStateTest.ABadFileIsRefusedAndTheRunningMachineStaysAsItWas 5
  SaveStateTest.ASerialChannelComesBackClosed 11
  SaveStateTest.DamagedValuesNeverBreakTheHost 5
  ProcessorVectors.CoreConformsAndBusTableFollowsTheBusCycles 170
  MouseDriverRomTest.MacMouseChecksItsParameters 80
  KeyboardRomTest.ShiftedCharactersDigitsAndPunctuationArriveAsTyped 60
  QlMachineTest.RomsBootToTheSuperBasicPrompt 25
  WindowEndToEnd.NewUserIsToldWhichRomIsMissingAndRomStartsTheQl 27
  ConfigDialogsUnderXvfb 8
  WindowEndToEnd.TypesAtThePromptMenusPauseAndFullScreen 17
  WindowEndToEnd.APackageOrACartridgeOnTheCommandLine 6
  UpdateCheckTest.TheRestartedProgramGreetsTheUser 20
  UpdateCheckTest.ABadPackageOrServerIsRefusedAndNothingInstalled 10
  MouseDriverRomTest.InstallsFromChannel0AndPollsWithoutTouchingTheConsole 15
  DriveRomTest.AProgramOnTheCartridgeLoadsAndRuns 15
  Peers/PeerFaultRomTest.APeerThatMisbehavesGivesQdosErrors/Silent 13
  Drivers/MicrodriveRomTest.BootWorksAMicrodriveImageInSlotTwo/RomDriver 14
  Drivers/MicrodriveRomTest.BootWorksAMicrodriveImageInSlotTwo/NativeDriver 10
  SoundRomTest.BeepHasItsPitchAndLengthAndBeepingEndsWithIt 7
  Roms/SchedulerEquivalenceTest.JobsBesideSuperBasicEndTheSameWithAndWithoutAcceleration/Js 7
  Roms/SchedulerEquivalenceTest.JobsBesideSuperBasicEndTheSameWithAndWithoutAcceleration/JsToolkit 7
  Roms/SchedulerEquivalenceTest.JobsBesideSuperBasicEndTheSameWithAndWithoutAcceleration/Minerva198a1 7
  Roms/SchedulerEquivalenceTest.JobsBesideSuperBasicEndTheSameWithAndWithoutAcceleration/Minerva198j4 7
  SoundRomTest.SweepWithStepAndWrapEnds 6
  KeyboardRomTest.TypedPrintShowsFortyTwo 6
  DriveRomTest.ASwappedDiskKeepsItsDataAndTheNewOneIsNotWritten 7
  HeadlessRunTest.RunsEndCleanOrWithTheFault 6
  PrinterPdfTest.BadJobsEndAndBlankLinesFeedBlankPages 10
  HeadlessRunTest.QlSoftwareMountsOnlyWhenAllowed 5
  SoundRomTest.SampledSoundFramesQueuedByQlCodePlay 5
  SoundRomTest.QSoundRegistersWrittenFromSuperBasicReachTheChipAndSound 4
  HeadlessRunTest.MistakesInSettingsAreReported 4
  DriveRomTest.DriveActivityRunsTheMotorSound 4
  SoundRomTest.KilledBeepStops 4
)
while(_costs)
  list(POP_FRONT _costs _name _cost)
  set_tests_properties(${_name} PROPERTIES COST ${_cost})
endwhile()
