# Bundles the MCP bridge (scripts/mcp-bridge/) with esbuild into one file,
# scripts/mcp-bridge.mjs beside the executables, where start_mcp_bridge
# looks for it.
find_program(NPM npm REQUIRED)
find_program(NODE node REQUIRED)

set(MCP_BRIDGE_DIR ${CMAKE_SOURCE_DIR}/scripts/mcp-bridge)
set(MCP_BRIDGE_OUT ${CMAKE_BINARY_DIR}/scripts/mcp-bridge.mjs)
file(GLOB MCP_BRIDGE_SOURCES CONFIGURE_DEPENDS ${MCP_BRIDGE_DIR}/src/*.mjs)

add_custom_command(
  OUTPUT ${MCP_BRIDGE_OUT}
  COMMAND bash ${MCP_BRIDGE_DIR}/build-bridge.sh ${MCP_BRIDGE_OUT}
  DEPENDS ${MCP_BRIDGE_SOURCES} ${MCP_BRIDGE_DIR}/package.json ${MCP_BRIDGE_DIR}/package-lock.json
          ${MCP_BRIDGE_DIR}/build-bridge.sh
  WORKING_DIRECTORY ${MCP_BRIDGE_DIR}
  COMMENT "Bundling the MCP bridge"
  VERBATIM)
add_custom_target(mcp_bridge ALL DEPENDS ${MCP_BRIDGE_OUT})
