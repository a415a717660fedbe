# Mends the Turtle that JUCE's LV2 helper writes so that lv2_validate finds no errors:
# - ui:noUserResize is a feature and opts:interface is extension data, not the other way round;
#   the editor is resizable, so the first is dropped and the second kept only as extension data;
# - the program property of the default preset is declared, with a label;
# - the plug-in is declared a doap:Project, the domain of its maintainer and release.
file(READ "${BUNDLE}/ui.ttl" ui)
string(REPLACE "\t\tui:noUserResize ,\n" "" ui "${ui}")
string(REPLACE "\tlv2:optionalFeature\n\t\tui:resize ,\n\t\topts:interface ,\n"
               "\tlv2:optionalFeature\n\t\tui:resize ,\n" ui "${ui}")
file(WRITE "${BUNDLE}/ui.ttl" "${ui}")

file(READ "${BUNDLE}/dsp.ttl" dsp)
string(FIND "${dsp}" "quarvel-metadata-mended" mended)
if(mended EQUAL -1)
  string(APPEND dsp "\n# quarvel-metadata-mended\n<${URI}:Program>\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n\trdfs:comment \"The plug-in's current program.\" .\n\n<${URI}>\n\ta doap:Project .\n")
  file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
endif()

# Hosts read the plug-in's class from the manifest first: name it an instrument there too.
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REPLACE "<${URI}>\n\ta lv2:Plugin ;" "<${URI}>\n\ta lv2:Plugin , lv2:InstrumentPlugin ;" manifest "${manifest}")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
