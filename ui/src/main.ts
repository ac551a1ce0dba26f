import './styles.css';
import { invoke } from './commands';

async function start(): Promise<void> {
  const root = document.getElementById('root')!;
  const info = await invoke('get_app_version_info').catch(() => null);
  root.textContent = `Tovrin Quobe ${info?.display_version ?? 'v2.1 beta'}`;
}

void start();
