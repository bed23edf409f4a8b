# Turns every model text into a byte array inside a generated source file.
# The generator is a small host program so that megabyte cascades embed quickly.
set(VELA_CASCADE_DIR "/usr/share/opencv4/haarcascades" CACHE PATH
    "Folder holding haarcascade_frontalface_alt.xml and haarcascade_frontalface_default.xml")

add_executable(vela_embed ${CMAKE_CURRENT_SOURCE_DIR}/tools/embed/embed.cpp)

file(GLOB VELA_MODEL_TEXTS CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/models/*.xml
  ${CMAKE_CURRENT_SOURCE_DIR}/models/*.png
  ${CMAKE_CURRENT_SOURCE_DIR}/models/*.bin
  ${CMAKE_CURRENT_SOURCE_DIR}/models/*.onnx)
list(APPEND VELA_MODEL_TEXTS
  ${VELA_CASCADE_DIR}/haarcascade_frontalface_alt.xml
  ${VELA_CASCADE_DIR}/haarcascade_frontalface_default.xml)
foreach(f IN LISTS VELA_MODEL_TEXTS)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "Model text ${f} is missing (install opencv-data for the cascades)")
  endif()
endforeach()

set(VELA_EMBEDDED_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_models.cpp)
add_custom_command(
  OUTPUT ${VELA_EMBEDDED_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND vela_embed ${VELA_EMBEDDED_SOURCE} ${VELA_MODEL_TEXTS}
  DEPENDS vela_embed ${VELA_MODEL_TEXTS}
  COMMENT "Embedding model texts"
  VERBATIM)
