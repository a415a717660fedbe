#pragma once

// The Standalone app's own audio device, which only it has: whether it has an output to play
// through, and its audio settings dialog. In a plug-in the host owns the audio, and these say
// nothing. Message thread.

namespace quarvel::standaloneAudio
{
/** False only in the Standalone app when no audio output device is open. */
bool hasOutput();

/** Opens the Standalone app's audio settings; false in a plug-in, which has none. */
bool openSettings();
} // namespace quarvel::standaloneAudio
