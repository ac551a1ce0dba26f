import { aboutAutoCheck, isLinuxDesktop, showAbout, showHelp } from '../state';
import { AboutDialog } from './AboutDialog';
import { HelpDialog } from './HelpDialog';
import { closeAbout } from './about';

/** The About and Help dialogs. */
export function InfoDialogs() {
  return (
    <>
      <AboutDialog open={showAbout.value} autoCheckUpdates={aboutAutoCheck.value} onClose={closeAbout} />
      <HelpDialog open={showHelp.value && isLinuxDesktop.value} onClose={() => (showHelp.value = false)} />
    </>
  );
}
