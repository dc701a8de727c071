# The web confinement tests open real windows with the web screens' fixture
# (its host screen needs moc).
target_sources(tst_security PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/webscreens/WebScreensFixture.h)
