# Ends a run's supervisor where that is still needed, and removes its firewall rule. Nothing is killed or removed
# before it is proven to be the recorded run's. Exit code 0: the stage is gone, or it is the run's and nothing of the
# run runs any more, and the service removes what it holds. It travels on the command line: compacted and filled, it
# must stay below about 11,200 characters.
$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 2

$stageRoot = __STAGE_ROOT__
$stageName = __STAGE_NAME__
$mode = __CLEANUP_MODE__
$ownerSid = __OWNER_SID__
$firewallRule = __FIREWALL_RULE__
$firewallReleased = __FIREWALL_RELEASED__
$expectedPid = [uint32]__EXPECTED_PID__
$expectedStartedAt = [uint64]__EXPECTED_STARTED_AT__
$expectedName = __EXPECTED_NAME__
$expectedPowerShell = __EXPECTED_POWERSHELL__
$terminateSource = __TERMINATE_HELPER__

$trustedSids = @('S-1-5-32-544', 'S-1-5-18')
$ownerRoot = [IO.Path]::Combine($stageRoot, $ownerSid)
$stageDir = [IO.Path]::Combine($ownerRoot, $stageName)
$identityPath = "$stageDir\identity.json"
$livenessPath = "$stageDir\liveness.lock"
$errorPath = "$stageDir\cleanup-error.log"
$stageTrusted = $false

function Test-Exists([string]$Path) { Test-Path -LiteralPath $Path }

function Test-Link($Item) { ($Item.Attributes -band [IO.FileAttributes]::ReparsePoint) -ne 0 }

function Normalize-Path([string]$Path) { [IO.Path]::GetFullPath($Path).Replace('/', '\').TrimEnd('\') }

function Paths-Equal([string]$A, [string]$B) {
    [string]::Equals((Normalize-Path $A), (Normalize-Path $B), [StringComparison]::OrdinalIgnoreCase)
}

function Assert-SecureItem([string]$Path, [bool]$Directory) {
    $item = Get-Item -LiteralPath $Path -Force
    if ($item.PSIsContainer -ne $Directory -or (Test-Link $item)) { throw "unsafe Windows TUN runtime item: $Path" }
    $acl = $item.GetAccessControl()
    $sidType = [Security.Principal.SecurityIdentifier]
    if (-not $acl.AreAccessRulesProtected) { throw "unprotected Windows TUN ACL: $Path" }
    if ($trustedSids -notcontains $acl.GetOwner($sidType).Value) { throw "unexpected Windows TUN owner: $Path" }
    $changes = [Security.AccessControl.FileSystemRights]'Write, Delete, ChangePermissions, TakeOwnership'
    foreach ($rule in $acl.GetAccessRules($true, $false, $sidType)) {
        $writes = $rule.AccessControlType -eq 'Allow' -and ([int]$rule.FileSystemRights -band [int]$changes) -ne 0
        if ($writes -and $trustedSids -notcontains $rule.IdentityReference.Value) {
            throw "writable Windows TUN proof: $Path"
        }
    }
}

function Assert-SecureFolders {
    foreach ($folder in @($stageRoot, $ownerRoot, $stageDir)) { Assert-SecureItem $folder $true }
}

function Test-LivenessHeld {
    if (-not (Test-Exists $livenessPath)) { return $false }
    try {
        [IO.File]::Open($livenessPath, 'Open', 'Read', [IO.FileShare]'ReadWrite, Delete').Dispose()
        return $false
    } catch {
        # A sharing or lock violation.
        $cause = $_.Exception.GetBaseException()
        if ($cause -is [IO.IOException] -and @(32, 33) -contains ($cause.HResult -band 0xFFFF)) { return $true }
        throw
    }
}

function Read-VerifiedIdentity {
    Assert-SecureItem $identityPath $false
    if ((Get-Item -LiteralPath $identityPath -Force).Length -gt 65536) { throw 'Windows TUN identity is too large' }
    $id = ConvertFrom-Json ([IO.File]::ReadAllText($identityPath))
    $same = $false
    # Under strict mode a missing key throws, and that too is a mismatch.
    try {
        $same = ([uint32]$id.supervisor_pid -eq $expectedPid) -and
            ([uint64]$id.supervisor_started_at -eq $expectedStartedAt) -and
            $expectedName.Equals([string]$id.supervisor_name, [StringComparison]::OrdinalIgnoreCase) -and
            $ownerSid.Equals([string]$id.owner_sid) -and
            (Paths-Equal $id.supervisor_path $expectedPowerShell) -and
            (Paths-Equal $id.cleanup_path $stageDir) -and
            (Paths-Equal $id.liveness_path $livenessPath) -and
            (Paths-Equal $id.secure_log "$stageDir\core.log")
    } catch { }
    if (-not $same) { throw 'Windows TUN identity mismatch' }
}

__MODE_HELPERS__

function Invoke-ResidualCleanup {
    Assert-SecureItem $stageDir $true
    if (Test-Exists $livenessPath) {
        Assert-SecureItem $livenessPath $false
        if (Test-LivenessHeld) { throw 'incomplete Windows TUN proof still has a live liveness lock' }
    }
    if (Test-IdentityCounts) { Read-VerifiedIdentity }
}

function Assert-Proof {
    if ($mode -eq 'residual') {
        Invoke-ResidualCleanup
    } elseif ($mode -eq 'verified') {
        Assert-SecureItem $livenessPath $false
        Read-VerifiedIdentity
    } else {
        throw 'unknown Windows TUN cleanup mode'
    }
}

function Stop-Supervisor {
    $env:LIB = $null
    Add-Type -TypeDefinition $terminateSource -Language CSharp -IgnoreWarnings
    [QuenderwickVerifiedStop]::Stop($expectedPid, $expectedStartedAt, $expectedPowerShell)
    $watch = [Diagnostics.Stopwatch]::StartNew()
    while (Test-LivenessHeld) {
        if ($watch.ElapsedMilliseconds -ge 10000) { throw 'Windows TUN liveness lock was not released' }
        Start-Sleep -Milliseconds 50
    }
}

try {
    $wellNamed = $stageName -cmatch '^run-[1-9][0-9]{0,9}-[0-9a-fA-F]{32}$'
    if (-not $wellNamed -or -not (Paths-Equal ([IO.Path]::GetDirectoryName($stageDir)) $ownerRoot)) {
        throw 'unsafe Windows TUN runtime path'
    }
    if (-not (Test-Exists $stageDir)) { exit 0 }
    Assert-SecureFolders
    $stageTrusted = $true
    if (Test-Exists $errorPath) {
        Assert-SecureItem $errorPath $false
        [IO.File]::WriteAllText($errorPath, '')
    }

    Assert-Proof
    if ($mode -eq 'verified' -and (Test-LivenessHeld)) { Stop-Supervisor }

    if (-not (Test-Exists "$stageDir\$firewallReleased")) {
        try { Get-NetFirewallRule -PolicyStore ActiveStore -Name $firewallRule | Remove-NetFirewallRule } catch { }
    }

    # A supervisor that was never finalized removes the stage itself, and may have been doing so meanwhile.
    if (-not (Test-Exists $stageDir)) { exit 0 }
    Assert-SecureFolders
    if (-not ((Test-Exists $identityPath) -and (Test-Exists $livenessPath))) { $mode = 'residual' }
    Assert-Proof
} catch {
    $reason = $_.Exception.GetBaseException().Message
    if ($stageTrusted -and (Test-Exists $stageDir)) {
        try { Write-CleanupError $reason } catch { }
    }
    throw $reason
}
exit 0
