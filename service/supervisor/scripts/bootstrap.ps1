# Creates a run's stage, installs the supervisor in it and runs that in this process.
# It travels on the command line, which has room for about 11,200 characters, and so vouches for the supervisor's file.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2

__SECURITY_HELPERS__

$stageRoot = __STAGE_ROOT__
$ownerRoot = __OWNER_ROOT__
$stageDir = __STAGE_DIR__
$firewallRule = __FIREWALL_RULE__
$supervisorSource = __SUPERVISOR_SOURCE__
$supervisorPath = __SUPERVISOR_PATH__
$supervisorSha256 = __SUPERVISOR_SHA256__
$errorPath = __ERROR_PATH__
$supervisorCopy = [IO.Path]::Combine($stageDir, '.supervisor.ps1.tmp')
$ownsStage = $false

try {
    Set-SecureDirectory $stageRoot $usersSid $false
    Set-SecureDirectory $ownerRoot $ownerSid $false
    $ownsStage = -not (Test-Path -LiteralPath $stageDir)
    Set-SecureDirectory $stageDir $ownerSid $true

    [IO.File]::Copy($supervisorSource, $supervisorCopy, $true)
    Assert-PlainItem $supervisorCopy $false
    if ((Get-Sha256 $supervisorCopy) -ne $supervisorSha256) { throw 'Windows TUN supervisor sha256 mismatch' }
    [IO.File]::Move($supervisorCopy, $supervisorPath)
    Set-SecureFile $supervisorPath $false $false
    if ((Get-Sha256 $supervisorPath) -ne $supervisorSha256) { throw 'installed Windows TUN supervisor sha256 mismatch' }

    & $supervisorPath
    exit $LASTEXITCODE
} catch {
    Write-Failure $errorPath $_
    throw
} finally {
    # A stage that was there before is another run's, and so is the rule of its name.
    if ($ownsStage) {
        try {
            Get-NetFirewallRule -PolicyStore ActiveStore -Name $firewallRule -ErrorAction Stop |
                Remove-NetFirewallRule -ErrorAction Stop
        } catch { }
        if (-not [IO.File]::Exists([IO.Path]::Combine($stageDir, 'readiness.json'))) { Remove-Tree $stageDir }
    }
}
