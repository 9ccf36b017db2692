# The tests that run longest under the sanitizers, with about their seconds there: ctest starts the costliest
# tests first, so that the run does not end with one long test on one core while the others wait. It orders
# by the times of earlier runs (Testing/Temporary/CTestCostData.txt) once there are some; a fresh build
# folder, as in CI, has none. Read by ctest after the test programs' lists; a name no longer there is skipped.
# The tests that tests/CMakeLists.txt declares itself (shell_terminal) carry their COST there.
set(VENDRAKE_SLOW_TESTS
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/ComposedDateShortDouble" 16
    "Purge/PurgeCrashTest.EveryCrashLeavesTheTableAsBeforeAsAfterOrRecoverable/WriteInBulkMode" 15
    "Purge/PurgeCrashTest.EveryCrashLeavesTheTableAsBeforeAsAfterOrRecoverable/Write" 14
    "IndexConsistencyTest.BulkLoadReopensInFull" 13
    "FileReadCacheModelTest.AnIndexFileMatchesAByteArrayThroughRandomAccess" 12
    "Statements/DeleteFailureAtEachWriteTest.EveryFailedWriteLeavesRowsAndIndexesInStep/UpdateKeys" 9
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/Int" 8
    "IndexFormatTest.NodeNumber32767IsRefusedBeforeWriting" 8
    "Purge/PurgeFailureTest.EveryFailureLeavesTheTableAsBeforeOrAsAfter/WriteInBulkMode" 8
    "Purge/PurgeFailureTest.EveryFailureLeavesTheTableAsBeforeOrAsAfter/Write" 7
    "Statements/DeleteFailureAtEachWriteTest.EveryFailedWriteLeavesRowsAndIndexesInStep/UpdateKeysOfManyRows" 6
    "ShellImportTest.LoadsEveryRowWithItsIndexes" 6
    "QueryAgainstModel.AnswersMatchTheModelUnderEveryIndexConfiguration" 5
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/ComposedIntText" 5
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/DateTime" 5
    "SortFastRadix.AllocationFailuresReportOrStillSortCorrectly" 5
    "IndexNodeCacheTest.DelayedWritesLeaveTheBytesOfImmediateWrites" 4
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/RowIdAppendOnly" 4
    "IndexConsistencyTest.MixedStatementsKeepIndexesInStep" 4
    "OrderingSort.HundredThousandRowsOfEveryShape" 3
    "InterruptTest.UpdateAndDeleteLeaveRowsAndIndexesInStep" 3
    "Shapes/IndexModelTest.MatchesReferenceThroughInsertsRemovalsAndReopens/Date" 3
    "JoinDifferential.IndexedAndPlainTablesAgree" 3)
list(LENGTH VENDRAKE_SLOW_TESTS length)
math(EXPR last "${length} - 1")
foreach(at RANGE 0 ${last} 2)
  math(EXPR cost_at "${at} + 1")
  list(GET VENDRAKE_SLOW_TESTS ${at} name)
  list(GET VENDRAKE_SLOW_TESTS ${cost_at} cost)
  set_tests_properties("${name}" PROPERTIES COST ${cost})
endforeach()
