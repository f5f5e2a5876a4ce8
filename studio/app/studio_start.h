// The start-up and the ordered end of NubraStudio, shared by the program's
// entry and the scripted session test, so both build the program the same way.
#pragma once

class CPexoApplication;
class MediaEditStudio;

// The steps before the main window: large blocks mapped apart from the
// heap, the plug-in folder, the one-instance check, logging, the crash handler and the language table chosen in the
// program folder's LanguageSetting.xml. Returns -1 when the program goes on
// to its window, else the exit code to leave with (0 when another instance
// took over, 1 when there is no language service).
int PrepareStudio(CPexoApplication& app);

// Shows the main window, logs that it is shown, and raises it whenever a
// later start of the program asks for it.
void ShowStudio(MediaEditStudio& window);

// After the event loop and after the main window is gone: the engine
// adapter, the cloud client (unless a logout still uses it, as the window's
// IsLogoutRunning said) and the settings released in that order. Released
// while the window lives, the adapter would be made anew by the pages'
// last calls as they go: a whole engine built and torn down while quitting.
void ReleaseStudio(bool logoutRunning);

// Removes this run's temporary folder with its files (another instance's
// stay); the program's last step, after ReleaseStudio.
void RemoveRunTempFiles();
