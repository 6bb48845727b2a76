# The stop script's functions for what is left of a stage, in which any file may be missing or half written.
function Write-CleanupError([string]$Message) {
    if (Test-Exists $errorPath) { Assert-SecureItem $errorPath $false }
    $text = $Message.Trim()
    [IO.File]::WriteAllText($errorPath, $text.Substring(0, [Math]::Min(500, $text.Length)))
    $acl = [Security.AccessControl.FileSecurity]::new()
    $acl.SetSecurityDescriptorSddlForm("O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;$ownerSid)")
    Set-Acl -LiteralPath $errorPath -AclObject $acl
    Assert-SecureItem $errorPath $false
}

# An identity that does not parse is no evidence against the stage.
function Test-IdentityCounts {
    try { return $null -ne (ConvertFrom-Json ([IO.File]::ReadAllText($identityPath))) } catch { return $false }
}
