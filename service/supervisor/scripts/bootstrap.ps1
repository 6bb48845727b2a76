# Creates a run's stage, installs the supervisor in it and runs that in this process.
# It travels on the command line, which has room for about 11,200 characters, and so vouches for the supervisor's file.
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
Set-StrictMode -Version 2

$stageRoot = __STAGE_ROOT__
$ownerRoot = __OWNER_ROOT__
$stageDir = __STAGE_DIR__
$firewallRule = __FIREWALL_RULE__
$supervisorSource = __SUPERVISOR_SOURCE__
$supervisorPath = __SUPERVISOR_PATH__
$supervisorSha256 = __SUPERVISOR_SHA256__
$errorPath = __ERROR_PATH__
$languageRefusal = 'the Windows TUN supervisor needs PowerShell in FullLanguage mode, which AppLocker or WDAC deny here'

# AppLocker and WDAC hold scripts to ConstrainedLanguage mode, which refuses the first .NET call below. A cmdlet can
# still leave the reason where the service looks for it.
if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {
    Set-Content -LiteralPath $errorPath -Encoding Ascii -NoNewline -Value $languageRefusal
    exit 1
}

__SECURITY_HELPERS__

$supervisorCopy = [IO.Path]::Combine($stageDir, '.supervisor.ps1.tmp')
$ownsStage = $false
$exitCode = 1

# The launch writes UTF-8 with a byte order mark. A byte that is not UTF-8 is refused rather than replaced.
function ConvertFrom-Utf8Script([byte[]]$Bytes) {
    $skip = 0
    if ($Bytes.Length -ge 3 -and $Bytes[0] -eq 0xEF -and $Bytes[1] -eq 0xBB -and $Bytes[2] -eq 0xBF) { $skip = 3 }
    return [Text.UTF8Encoding]::new($false, $true).GetString($Bytes, $skip, $Bytes.Length - $skip)
}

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
    $supervisorBytes = [IO.File]::ReadAllBytes($supervisorPath)
    if ((Get-DataSha256 $supervisorBytes) -ne $supervisorSha256) {
        throw 'installed Windows TUN supervisor sha256 mismatch'
    }

    # It runs the very text that was hashed, and not the file: a script policy of Group Policy, which -ExecutionPolicy
    # Bypass does not lift, stops script files. The supervisor leaves its exit code in $LASTEXITCODE.
    & ([ScriptBlock]::Create((ConvertFrom-Utf8Script $supervisorBytes)))
    $exitCode = $LASTEXITCODE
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
exit $exitCode
