# Removes the firewall rules of the proxy cores below the runtime root, but never one that a group policy gives.
# What fails is left for the next sweep.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2

$stageRoot = __STAGE_ROOT__
$retiredOnly = __RETIRED_ONLY__
$root = [IO.Path]::GetFullPath($stageRoot).Replace('/', '\').TrimEnd('\') + '\'
$coreNames = @('sing-box.exe', 'mihomo.exe', 'xray.exe')
# The supervisor's rule lives in the ActiveStore, whose rules report Dynamic; Local is the persistent store's.
$sweptSources = @('Local', 'Dynamic')

function Test-StageAlive([string]$StageDir) {
    $lock = [IO.Path]::Combine($StageDir, 'liveness.lock')
    if (-not [IO.File]::Exists($lock)) { return $false }
    try {
        [IO.File]::Open($lock, [IO.FileMode]::Open, [IO.FileAccess]::Read, [IO.FileShare]'ReadWrite, Delete').Dispose()
        return $false
    } catch {
        return $true
    }
}

function Test-Swept([string]$Program) {
    if ([string]::IsNullOrEmpty($Program)) { return $false }
    try {
        $path = [IO.Path]::GetFullPath([Environment]::ExpandEnvironmentVariables($Program)).Replace('/', '\')
    } catch {
        return $false
    }
    if (-not $path.StartsWith($root, [StringComparison]::OrdinalIgnoreCase)) { return $false }
    if ($coreNames -notcontains [IO.Path]::GetFileName($path)) { return $false }
    return -not ($retiredOnly -and (Test-StageAlive ([IO.Path]::GetDirectoryName($path))))
}

foreach ($store in @('PersistentStore', 'ActiveStore')) {
    try {
        foreach ($appFilter in @(Get-NetFirewallApplicationFilter -PolicyStore $store)) {
            if (-not (Test-Swept $appFilter.Program)) { continue }
            # The lookup's own default is the PersistentStore, which holds no Dynamic rule.
            Get-NetFirewallRule -AssociatedNetFirewallApplicationFilter $appFilter -PolicyStore $store `
                -ErrorAction SilentlyContinue |
                Where-Object { $sweptSources -contains [string]$_.PolicyStoreSourceType } |
                Remove-NetFirewallRule -ErrorAction SilentlyContinue
        }
    } catch { }
}
exit 0
