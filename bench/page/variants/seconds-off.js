// The page with seconds off, as the settings panel's switch turns them off.
const secondsSwitch = document.getElementById('seconds-toggle');
if (secondsSwitch.checked) secondsSwitch.click();
