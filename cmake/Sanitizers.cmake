# QMX_SANITIZE=asan builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# QMX_SANITIZE=tsan with ThreadSanitizer. The posting helper in
# libs/common/include/qmx/PostEvent.h annotates cross-thread hand-offs under tsan.
if(QMX_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QMX_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(QMX_TSAN=1)
elseif(NOT QMX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QMX_SANITIZE must be empty, asan or tsan")
endif()
