# Runs one proxy core, from copying its files to cleaning up after it. The service speaks to it only through the stage:
# it writes tokens into control.txt, reads identity.json and readiness.json, and tries to open liveness.lock.
# The bootstrap runs it as a script block from the bytes it hashed, so it has no file or path of its own.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2

$utf8 = [Text.UTF8Encoding]::new($false)
[Console]::OutputEncoding = $utf8
$OutputEncoding = $utf8

$stageRoot = __STAGE_ROOT__
$ownerRoot = __OWNER_ROOT__
$stageDir = __STAGE_DIR__
$stagedBinary = __STAGED_BINARY__
$secureLog = __SECURE_LOG__
$controlPath = __CONTROL_PATH__
$livenessPath = __LIVENESS_PATH__
$handshakePath = __HANDSHAKE_PATH__
$readinessPath = __READINESS_PATH__
$powershellPath = __POWERSHELL_PATH__
$ownerSidText = __OWNER_SID__
$launchToken = __LAUNCH_TOKEN__
$commitToken = __COMMIT_TOKEN__
$finalizeToken = __FINALIZE_TOKEN__
$stopToken = __STOP_TOKEN__
$staleTunPattern = __STALE_TUN_PATTERN__
$coreCommandLine = __CORE_COMMAND_LINE__
$coreName = __CORE_NAME__
$firewallRule = __FIREWALL_RULE__
$firewallGroup = __FIREWALL_GROUP__
$firewallReleased = __FIREWALL_RELEASED__
$errorPath = __ERROR_PATH__
$maxLogBytes = __MAX_LOG_BYTES__
$cleanupErrorPath = [IO.Path]::Combine($stageDir, 'cleanup-error.log')
$firewallReleasedPath = [IO.Path]::Combine($stageDir, $firewallReleased)

$jobSource = __JOB_HELPER__

__SECURITY_HELPERS__

__CONTROL_WAIT_HELPER__

function Assert-Host([Diagnostics.Process]$Process) {
    $principal = [Security.Principal.WindowsPrincipal]::new([Security.Principal.WindowsIdentity]::GetCurrent())
    if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
        throw 'supervisor is not elevated'
    }
    Assert-PlainItem $stageRoot $true
    Assert-PlainItem $ownerRoot $true
    Assert-PlainItem $stageDir $true
    $actual = [IO.Path]::GetFullPath($Process.MainModule.FileName)
    $expected = [IO.Path]::GetFullPath($powershellPath)
    if ($Process.Id -ne $PID -or -not [string]::Equals($actual, $expected, [StringComparison]::OrdinalIgnoreCase)) {
        throw 'unexpected Windows supervisor executable'
    }
}

# A scanner may hold a new file for a moment, which is worth another attempt. A wrong file never is.
function Copy-StagedFile([string]$Source, [string]$Temporary, [string]$Destination, [string]$Sha256) {
    $verdicts = @('unsafe staged file', 'staged file sha256 mismatch', 'installed staged file sha256 mismatch')
    for ($attempt = 1; $attempt -le 6; $attempt++) {
        try {
            [IO.File]::Copy($Source, $Temporary, $true)
            if (-not (Test-PlainItem $Temporary $false)) { throw 'unsafe staged file' }
            if ((Get-Sha256 $Temporary) -ne $Sha256) { throw 'staged file sha256 mismatch' }
            [IO.File]::Delete($Destination)
            [IO.File]::Move($Temporary, $Destination)
            Set-SecureFile $Destination $false $false
            if ((Get-Sha256 $Destination) -ne $Sha256) { throw 'installed staged file sha256 mismatch' }
            return
        } catch {
            Remove-Tree $Temporary
            if ($attempt -eq 6 -or $verdicts -contains (Get-Reason $_)) { throw }
            Start-Sleep -Milliseconds 150
        }
    }
}

function New-SecureFile([string]$Path, [bool]$OwnerWrites) {
    [IO.File]::Open($Path, [IO.FileMode]::CreateNew).Dispose()
    Set-SecureFile $Path $true $OwnerWrites
}

# The service takes half a record for a damaged one, so a record appears whole or not at all.
function Write-SecureJson([string]$Path, $Record) {
    $temporary = $Path + '.tmp'
    [IO.File]::WriteAllText($temporary, (ConvertTo-Json -InputObject $Record -Compress), $utf8)
    Set-SecureFile $temporary $false $false
    [IO.File]::Move($temporary, $Path)
    Set-SecureFile $Path $true $false
}

function Write-Handshake([Diagnostics.Process]$Process) {
    $image = [IO.Path]::GetFullPath($Process.MainModule.FileName)
    $record = [ordered]@{
        token = $launchToken
        supervisor_pid = [uint32]$PID
        supervisor_started_at = [QuenderwickTunJob]::CreationTime($Process.Handle)
        supervisor_name = [IO.Path]::GetFileName($image)
        supervisor_path = $image
        owner_sid = $ownerSidText
        cleanup_path = [IO.Path]::GetFullPath($stageDir)
        liveness_path = [IO.Path]::GetFullPath($livenessPath)
        secure_log = [IO.Path]::GetFullPath($secureLog)
    }
    Write-SecureJson $handshakePath $record
}

function Write-Readiness {
    $record = [ordered]@{
        token = $launchToken
        core_pid = $job.Pid
        core_started_at = $job.StartedAt
        core_name = $job.Name
    }
    Write-SecureJson $readinessPath $record
}

# Only before the core starts: from then on the stream belongs to the job's threads.
function Write-SupervisorLog([string]$Text) {
    try {
        $bytes = $utf8.GetBytes('[supervisor] ' + $Text + "`r`n")
        $logStream.Write($bytes, 0, $bytes.Length)
        $logStream.Flush()
    } catch { }
}

# The ActiveStore does not survive a restart, and neither should the rule.
function Add-CoreFirewallRule {
    $rule = @{
        PolicyStore = 'ActiveStore'
        Name = $firewallRule
        DisplayName = $firewallRule
        Group = $firewallGroup
        Direction = 'Inbound'
        Action = 'Allow'
        Program = $stagedBinary
        Profile = 'Any'
        Enabled = 'True'
    }
    try {
        New-NetFirewallRule @rule -ErrorAction Stop | Out-Null
    } catch {
        Write-SupervisorLog ('firewall rule failed: {0}' -f (Get-Reason $_))
    }
}

# Tells whether the rule is gone. One that is not is left to the service's sweep.
function Remove-CoreFirewallRule {
    try {
        Get-NetFirewallRule -PolicyStore ActiveStore -Name $firewallRule -ErrorAction Stop |
            Remove-NetFirewallRule -ErrorAction Stop | Out-Null
        return $true
    } catch {
        return $_.CategoryInfo.Category -eq [Management.Automation.ErrorCategory]::ObjectNotFound
    }
}

# Throws with pnputil's exit code when the node stays. No module of Windows removes a device, and a command of that
# name that some other module brings is not run as SYSTEM.
function Remove-Device([string]$InstanceId) {
    $pnputil = [IO.Path]::Combine([Environment]::SystemDirectory, 'pnputil.exe')
    if (-not [IO.File]::Exists($pnputil)) { throw 'pnputil.exe is missing' }
    & $pnputil '/remove-device' $InstanceId | Out-Null
    if ($LASTEXITCODE -ne 0 -and $LASTEXITCODE -ne 3010) { throw ('pnputil exit code {0}' -f $LASTEXITCODE) }
}

# A killed core can leave a device node with the adapter's fixed GUID, and the next core could then create no adapter.
# Each node is removed on its own, so that one that stays keeps none of the others.
function Remove-StaleWintunDevices {
    try {
        $devices = @(Get-PnpDevice -Class Net -ErrorAction Stop)
        $stale = @($devices | Where-Object { $_.InstanceId -like $staleTunPattern -and $_.Status -ne 'OK' })
    } catch {
        Write-SupervisorLog ('wintun cleanup failed: {0}' -f (Get-Reason $_))
        return
    }
    $removed = 0
    foreach ($device in $stale) {
        try {
            Remove-Device $device.InstanceId
            $removed++
        } catch {
            Write-SupervisorLog ('wintun cleanup failed: {0}: {1}' -f $device.InstanceId, (Get-Reason $_))
        }
    }
    if ($stale.Count -gt 0) { Write-SupervisorLog ('removed {0} stale wintun device(s)' -f $removed) }
}

function Get-StartupFailure([int]$Code) {
    $last = @([IO.File]::ReadAllLines($secureLog, $utf8) | Select-Object -Last 8)
    $lines = @($last | ForEach-Object { $_.Trim() } | Where-Object { $_.Length -gt 0 })
    if ($lines.Count -eq 0) { return ('TUN core exited during startup (exit code {0})' -f $Code) }
    return ('TUN core exited during startup (exit code {0}): {1}' -f $Code, ($lines -join ' '))
}

$job = $null
$logStream = $null
$livenessStream = $null
$runtimeTracked = $false
$launchFinalized = $false
$exitCode = 1

# The compiler refuses to work when LIB names a folder that is not there.
$env:LIB = $null
Add-Type -TypeDefinition $jobSource -Language CSharp -IgnoreWarnings

try {
    $self = [Diagnostics.Process]::GetCurrentProcess()
    Assert-Host $self

    __BINARY_COMMAND__
    __FILE_COMMANDS__

    New-SecureFile $controlPath $true
    New-SecureFile $livenessPath $false
    New-SecureFile $secureLog $false
    New-SecureFile $cleanupErrorPath $false
    $readWrite = [IO.FileAccess]::ReadWrite
    $livenessStream = [IO.File]::Open($livenessPath, [IO.FileMode]::Open, $readWrite, [IO.FileShare]::None)
    $logStream = [IO.File]::Open($secureLog, [IO.FileMode]::Open, $readWrite, [IO.FileShare]::Read)

    Write-Handshake $self
    Wait-ControlToken $commitToken 30

    Add-CoreFirewallRule
    if ($staleTunPattern.Length -gt 0) { Remove-StaleWintunDevices }
    $job = [QuenderwickTunJob]::new($stagedBinary, $coreCommandLine, $stageDir, $coreName, $logStream, $maxLogBytes)
    if ($job.WaitExit(250)) {
        $exitCode = $job.Wait()
        $logStream.Dispose()
        throw (Get-StartupFailure $exitCode)
    }

    Write-Readiness
    $runtimeTracked = $true
    Wait-ControlToken $finalizeToken 10
    $launchFinalized = $true

    # Ctrl-Break lets the core shut its adapter down. Killing it would leave the device node behind.
    $exited = $job.WaitForExitOrStop($controlPath, $stopToken)
    if (-not $exited -and $job.IsAlive -and $job.SignalBreak()) { [void]$job.WaitExit(5000) }
    if (-not $job.IsAlive) { $exitCode = $job.Wait() }
} catch {
    Write-Failure $errorPath $_
    throw
} finally {
    if ($null -ne $job) { $job.Dispose() }
    $ruleReleased = Remove-CoreFirewallRule
    try {
        if ($null -ne $logStream) { $logStream.Dispose() }
        $lastLine = '[supervisor] core exited with code {0}' -f $exitCode
        [IO.File]::AppendAllText($secureLog, $lastLine + "`r`n", $utf8)
    } catch { }
    if ($ruleReleased) {
        try {
            [IO.File]::WriteAllText($firewallReleasedPath, '', $utf8)
            Set-SecureFile $firewallReleasedPath $false $false
        } catch { }
    }
    Start-Sleep -Milliseconds 300
    if ($null -ne $livenessStream) { $livenessStream.Dispose() }
    if (-not ($runtimeTracked -and $launchFinalized)) { Remove-Tree $stageDir }
}
# The bootstrap runs this text as a script block, where exit would skip the rest of its try and its own exit.
$global:LASTEXITCODE = $exitCode
