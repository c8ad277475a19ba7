# The test programs' slowest tests, with their seconds in a release build
# (CTest's COST: higher starts earlier), so none of them is the last to
# finish. Read after the programs have listed their tests; a test that this
# build lacks is passed over. (The tests that CMake adds itself have their
# cost where they are added.)
macro(pendra_slow name cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endmacro()
pendra_slow("Lifecycle.TheCollectorBesideTheDaemonSeesItsSpeedAndTheLeaseEndEightToNineSecondsLater" 13)
pendra_slow("Cases/StateLockHeld.TheLeaseEndsOnTimeAndTheDaemonStopsPromptly/AnotherUser  # GetParam() = AnotherUser" 10)
pendra_slow("Cases/StateLockHeld.TheLeaseEndsOnTimeAndTheDaemonStopsPromptly/AnotherProcess  # GetParam() = AnotherProcess" 10)
pendra_slow("LinuxFanDaemon.ManualThenSilenceWritesThePwmAndThenTheOriginalEnableBack" 9)
pendra_slow("Cases/KilledUnlock.IsClearedByTheSuccessor/ModeKeysThatNeverUnlockThenDaemon  # GetParam() = ModeKeysThatNeverUnlockThenDaemon" 5)
pendra_slow("Cases/KilledUnlock.IsClearedByTheSuccessor/NoModeKeysThenDaemon  # GetParam() = NoModeKeysThenDaemon" 5)
pendra_slow("Cases/KilledUnlock.IsClearedByTheSuccessor/NoModeKeysThenRestore  # GetParam() = NoModeKeysThenRestore" 5)
pendra_slow("LinuxFanDaemon.SigkillInManualModeThenRestoreHandsTheOriginalsBack" 3)
pendra_slow("Listen.RefusesOtherPathsAndMethods" 2)
pendra_slow("Listen.RefusesAnOversizedRequest" 2)
pendra_slow("Listen.AnswersInTheFormatAsked" 2)
pendra_slow("Listen.SlowClientsHoldUpNoScrape" 2)
pendra_slow("Listen.ABoundPortIsReported" 2)
