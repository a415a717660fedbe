# Web view start-up, helper memory and rendering cost (run under scripts/test-env.sh).
quarvel_add_benchmark(quarvel_webview_bench WebViewBench.cpp)
add_dependencies(quarvel_webview_bench quarvel_webhelper)
target_compile_definitions(quarvel_webview_bench PRIVATE
  QUARVEL_WEBHELPER_PATH="$<TARGET_FILE:quarvel_webhelper>")
