# The tests that run longest under the sanitizers, with about their seconds there: ctest starts the costliest
# tests first, so that the run does not end with one long test on one core while the others wait. It orders
# by the times of earlier runs (Testing/Temporary/CTestCostData.txt) once there are some; a fresh build
# folder, as in CI, has none. Read by ctest after the test programs' lists; a name no longer there is skipped.
# The tests that tests/CMakeLists.txt declares itself (shell_terminal) carry their COST there.
set(VENDRAKE_SLOW_TESTS
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/ComposedDateShortDouble" 14
    "IndexNodeCacheTest.DelayedWritesLeaveTheBytesOfImmediateWrites" 14
    "Purge/PurgeCrashTest.EveryCrashLeavesTheTableAsBeforeAsAfterOrRecoverable/Write" 13
    "Purge/PurgeCrashTest.EveryCrashLeavesTheTableAsBeforeAsAfterOrRecoverable/WriteInBulkMode" 12
    "LongRowListsTest.ListsGrownInLargeStepsReadBackReopenAndPassTheCheckAroundAPurge" 11
    "Tables/DeleteAgainstModelTest.EachDeleteLeavesTheModelsRowsBeforeAndAfterReopen/WithIndexes" 9
    "IndexConsistencyTest.BulkLoadReopensInFull" 8
    "Tables/DeleteAgainstModelTest.EachDeleteLeavesTheModelsRowsBeforeAndAfterReopen/WithoutIndexes" 7
    "Statements/DeleteFailureAtEachWriteTest.EveryFailedWriteLeavesRowsAndIndexesInStep/UpdateKeys" 6
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/ComposedIntText" 5
    "IndexNodeCacheTest.ALargeExpectedLoadKeepsCompactCopiesOnItsOwn" 5
    "Statements/DeleteFailureAtEachWriteTest.EveryFailedWriteLeavesRowsAndIndexesInStep/UpdateKeysOfManyRows" 5
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/Int" 4
    "Purge/PurgeFailureTest.EveryFailureLeavesTheTableAsBeforeOrAsAfter/Write" 4
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/DateTime" 4
    "Purge/PurgeFailureTest.EveryFailureLeavesTheTableAsBeforeOrAsAfter/WriteInBulkMode" 4
    "QueryAgainstModel.AnswersMatchTheModelUnderEveryIndexConfiguration" 4
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/RowIdAppendOnly" 4
    "ShellImportTest.LoadsEveryRowWithItsIndexes" 3
    "JoinDifferential.IndexedAndPlainTablesAgree" 3
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/Date" 3
    "SortFastRadix.AllocationFailuresReportOrStillSortCorrectly" 3
    "SortFastRadix.EveryNumericColumnInBothDirectionsKeepsEqualKeysInTableOrder" 2
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/CharsNoCase" 2
    "IndexConsistencyTest.MixedStatementsKeepIndexesInStep" 2
    "DeleteDelayedWritesTest.AWriteFailingPartWayLeavesIndexesInStepAfterReopen" 2
    "InterruptTest.UpdateAndDeleteLeaveRowsAndIndexesInStep" 2
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/Double" 2
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/Long" 2)
list(LENGTH VENDRAKE_SLOW_TESTS length)
math(EXPR last "${length} - 1")
foreach(at RANGE 0 ${last} 2)
  math(EXPR cost_at "${at} + 1")
  list(GET VENDRAKE_SLOW_TESTS ${at} name)
  list(GET VENDRAKE_SLOW_TESTS ${cost_at} cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
