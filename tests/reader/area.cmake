# The reader tests share the web screens' fixture (its host screen needs moc).
target_sources(tst_reader PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
