import { Sidebar } from './Sidebar';
import { MessageDialog } from './components/MessageDialog';
import { Editor } from './notes/Editor';
import { UnsavedDialog } from './notes/UnsavedDialog';
import { VaultScreen } from './vault/VaultScreen';
import { SecurityDialog } from './vault/SecurityDialog';
import { ClipboardOverlays } from './clipboard/Overlays';
import { InfoDialogs } from './dialogs/Dialogs';
import { activeTab } from './state';

export function App() {
  return (
    <div class="app">
      <Sidebar />
      <main class="main">{activeTab.value === 'secrets' ? <VaultScreen /> : <Editor />}</main>
      <ClipboardOverlays />
      <InfoDialogs />
      <SecurityDialog />
      <UnsavedDialog />
      <MessageDialog />
    </div>
  );
}
