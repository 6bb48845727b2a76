# The stop script's functions for a stage with a whole proof. Its supervisor has created and secured the error file.
function Write-CleanupError([string]$Message) {
    if (-not [IO.File]::Exists($errorPath)) { return }
    Assert-SecureItem $errorPath $false
    [IO.File]::WriteAllText($errorPath, $Message.Substring(0, [Math]::Min(500, $Message.Length)))
}

function Test-IdentityCounts { Test-Exists $identityPath }
