# Editor start: creating the editor to the page's first answered invoke, and the helper's memory
# (run under scripts/test-env.sh).
quarvel_add_benchmark(quarvel_editor_bench EditorStartBench.cpp)
add_dependencies(quarvel_editor_bench quarvel_webhelper)
target_compile_definitions(quarvel_editor_bench PRIVATE
  QUARVEL_WEBHELPER_PATH="$<TARGET_FILE:quarvel_webhelper>")
